// The sigrok session file beside a dump (vcd.h): the dump's wires sampled
// once a bus clock, in a zip archive as sigrok writes one.
#include "vcd.h"

#include <stdio.h>

#include <string>
#include <vector>

#include "crc32.h"
#include "part_profile.h"

namespace board {

namespace {


// A zip archive of stored (uncompressed) members, as sigrok's session
// files are read with libzip.
class StoredZip {
public:
    explicit StoredZip(FILE* file) : file_(file) {}
    void add(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        Entry e{name, crc32(bytes.data(), bytes.size()), (uint32_t)bytes.size(), offset_};
        std::vector<uint8_t> header;
        le32(header, 0x04034b50);
        le16(header, 10);  // version needed: 1.0, stored
        le16(header, 0);   // flags
        le16(header, 0);   // stored
        le16(header, 0);   // time
        le16(header, 0x21);  // date: 1980-01-01
        le32(header, e.crc);
        le32(header, e.size);
        le32(header, e.size);
        le16(header, (uint16_t)name.size());
        le16(header, 0);
        header.insert(header.end(), name.begin(), name.end());
        put(header);
        put(bytes);
        entries_.push_back(e);
    }
    void finish()
    {
        uint32_t start = offset_;
        for (const Entry& e : entries_) {
            std::vector<uint8_t> c;
            le32(c, 0x02014b50);
            le16(c, 20);  // made by
            le16(c, 10);
            le16(c, 0);
            le16(c, 0);
            le16(c, 0);
            le16(c, 0x21);
            le32(c, e.crc);
            le32(c, e.size);
            le32(c, e.size);
            le16(c, (uint16_t)e.name.size());
            le16(c, 0);  // extra
            le16(c, 0);  // comment
            le16(c, 0);  // disk
            le16(c, 0);  // internal attributes
            le32(c, 0);  // external attributes
            le32(c, e.offset);
            c.insert(c.end(), e.name.begin(), e.name.end());
            put(c);
        }
        std::vector<uint8_t> end;
        le32(end, 0x06054b50);
        le16(end, 0);
        le16(end, 0);
        le16(end, (uint16_t)entries_.size());
        le16(end, (uint16_t)entries_.size());
        le32(end, offset_ - start);
        le32(end, start);
        le16(end, 0);
        put(end);
    }

private:
    struct Entry {
        std::string name;
        uint32_t crc, size, offset;
    };
    static void le16(std::vector<uint8_t>& v, uint16_t x)
    {
        v.push_back((uint8_t)x);
        v.push_back((uint8_t)(x >> 8));
    }
    static void le32(std::vector<uint8_t>& v, uint32_t x)
    {
        le16(v, (uint16_t)x);
        le16(v, (uint16_t)(x >> 16));
    }
    void put(const std::vector<uint8_t>& bytes)
    {
        if (!bytes.empty())
            fwrite(bytes.data(), 1, bytes.size(), file_);
        offset_ += (uint32_t)bytes.size();
    }
    FILE* file_;
    uint32_t offset_ = 0;
    std::vector<Entry> entries_;
};


std::vector<uint8_t> bytes_of(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}


}  // namespace

// What the dump shows until ps, a sample each bus clock: the wires in the
// order of the dump's variables, bit k of a sample the (k+1)th (floating
// and unknown as 0, as sigrok's VCD reader takes them).
void VcdWriter::sample_to(uint64_t ps)
{
    if (!started_ || !sample_ps_)
        return;
    uint64_t bits = 0;
    if (a_known_)
        bits |= a_ & 0xFFFFF;
    if (d_ >= 0)
        bits |= (uint64_t)d_ << 20;
    bool wires[] = {flash_ce_n_, bram_ce_n_, we_n_, oe_n_, ry_by_n_, dq6_, if_};
    for (int k = 0; k < 7; ++k)
        bits |= (uint64_t)wires[k] << (28 + k);
    for (; next_sample_ps_ < ps && samples_ < SIGROK_SAMPLES; next_sample_ps_ += sample_ps_, ++samples_)
        for (int k = 0; k < 5; ++k)
            sample_bytes_.push_back((uint8_t)(bits >> (8 * k)));
}

// sigrok's session file, version 2: the samples of the 35 wires, five
// bytes a sample, as the logic data of one device.
void VcdWriter::write_sigrok_file()
{
    if (sample_bytes_.empty()) {
        // A dump of one instant (no cycle in the window): one sample of it.
        for (int k = 0; k < 5; ++k)
            sample_bytes_.push_back(k == 3 ? 0xF0 : k == 4 ? (interrupts_ ? 0x05 : 0x01) : 0x00);
        samples_ = 1;
    }
    uint64_t rate = (PS_PER_S + sample_ps_ / 2) / (sample_ps_ ? sample_ps_ : PS_PER_US);
    std::string metadata = "[global]\nsigrok version=0.5.2\n\n[device 1]\ncapturefile=logic-1\n"
                           "total probes=35\nsamplerate=" + std::to_string(rate) + "\ntotal analog=0\n";
    int probe = 1;
    for (int k = 0; k < 20; ++k)
        metadata += "probe" + std::to_string(probe++) + "=A" + std::to_string(k) + "\n";
    for (int k = 0; k < 8; ++k)
        metadata += "probe" + std::to_string(probe++) + "=D" + std::to_string(k) + "\n";
    for (const char* name : {"FLASH_CE_n", "BRAM_CE_n", "WE_n", "OE_n", "RY_BY_n", "DQ6", "IF"})
        metadata += "probe" + std::to_string(probe++) + "=" + name + "\n";
    metadata += "unitsize=5\n";
    StoredZip zip(sigrok_);
    zip.add("version", bytes_of("2"));
    zip.add("metadata", bytes_of(metadata));
    zip.add("logic-1-1", sample_bytes_);
    zip.finish();
}

}  // namespace board
