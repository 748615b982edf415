@ECHO OFF
REM The board's memory tests as a production line runs them, from this disk.
REM   TESTS         BUSTEST (the lines to the battery RAM and the flash), then
REM                 SECTTEST (the flash) where BUSTEST found the flash part
REM                 and its lines sound, then NVFILL (fills the battery RAM)
REM   TESTS CHECK   after the board was switched off and on: NVCHECK
REM Run it from the drive the logs are to go on, with this disk on the PATH:
REM C:, PATH=A:\, A:TESTS. Each report goes to a file in the current folder
REM (BUSTEST.TXT, SECTTEST.TXT, NVCHECK.TXT), each verdict to the screen and
REM to TESTS.LOG there, with the program's exit status: 0 pass, 1 a fault
REM (the report says which), 2 (BUSTEST) a fault that leaves the flash
REM untestable (no part identified, or its lines at fault: SECTTEST is then
REM not run), 3 could not run (a CPU older than the 80386). A status of 3, or
REM a program that could not be started, stops the run.
REM ROOM KB (on this disk) runs before each program. It ends with 255 where
REM the current drive has KB kilobytes free, 254 where it has not: a report
REM that would not fit is not started (SECTTEST's largest is 5 MB, so it is
REM not run from a floppy, nor NVCHECK, whose largest is 1.2 MB, from a full
REM one). And 255 is a status no program gives: DOS leaves ERRORLEVEL as it
REM was when it cannot start a program, so 255 after one means "not started".
REM IF ERRORLEVEL N holds for N and above, so the highest is tested first.
IF "%1"=="CHECK" GOTO CHECK
IF "%1"=="check" GOTO CHECK
IF NOT "%1"=="" GOTO USAGE

ROOM 64
IF NOT ERRORLEVEL 254 GOTO NOROOM
IF NOT ERRORLEVEL 255 GOTO B_FULL
BUSTEST > BUSTEST.TXT
IF ERRORLEVEL 255 GOTO B_NONE
IF ERRORLEVEL 4 GOTO B_ODD
IF ERRORLEVEL 3 GOTO B_NORUN
IF ERRORLEVEL 2 GOTO B_FLASH
IF ERRORLEVEL 1 GOTO B_FAULT
ECHO BUSTEST: pass (exit status 0)
ECHO BUSTEST: pass (exit status 0) >> TESTS.LOG
GOTO SECT
:B_FAULT
ECHO BUSTEST: FAULT (exit status 1), see BUSTEST.TXT
ECHO BUSTEST: FAULT (exit status 1), see BUSTEST.TXT >> TESTS.LOG
GOTO SECT
:B_FLASH
ECHO BUSTEST: FAULT (exit status 2), the flash cannot be tested, see BUSTEST.TXT
ECHO BUSTEST: FAULT (exit status 2), the flash cannot be tested, see BUSTEST.TXT >> TESTS.LOG
ECHO SECTTEST: not run (BUSTEST exit status 2)
ECHO SECTTEST: not run (BUSTEST exit status 2) >> TESTS.LOG
GOTO FILL
:B_NORUN
ECHO BUSTEST: could not run (exit status 3), see BUSTEST.TXT
ECHO BUSTEST: could not run (exit status 3), see BUSTEST.TXT >> TESTS.LOG
GOTO STOP
:B_ODD
ECHO BUSTEST: FAULT (exit status 4 or more, no status of its own), see BUSTEST.TXT
ECHO BUSTEST: FAULT (exit status 4 or more, no status of its own), see BUSTEST.TXT >> TESTS.LOG
GOTO STOP
:B_NONE
ECHO BUSTEST: could not be started (no exit status), see BUSTEST.TXT
ECHO BUSTEST: could not be started (no exit status), see BUSTEST.TXT >> TESTS.LOG
GOTO STOP
:B_FULL
ECHO BUSTEST: not run (less than 64 KB free here for BUSTEST.TXT)
ECHO BUSTEST: not run (less than 64 KB free here for BUSTEST.TXT) >> TESTS.LOG
GOTO STOP

:SECT
ROOM 5120
IF NOT ERRORLEVEL 254 GOTO NOROOM
IF NOT ERRORLEVEL 255 GOTO S_FULL
SECTTEST > SECTTEST.TXT
IF ERRORLEVEL 255 GOTO S_NONE
IF ERRORLEVEL 4 GOTO S_ODD
IF ERRORLEVEL 3 GOTO S_NORUN
IF ERRORLEVEL 1 GOTO S_FAULT
ECHO SECTTEST: pass (exit status 0)
ECHO SECTTEST: pass (exit status 0) >> TESTS.LOG
GOTO FILL
:S_FAULT
ECHO SECTTEST: FAULT (exit status 1), see SECTTEST.TXT
ECHO SECTTEST: FAULT (exit status 1), see SECTTEST.TXT >> TESTS.LOG
GOTO FILL
:S_NORUN
ECHO SECTTEST: could not run (exit status 3), see SECTTEST.TXT
ECHO SECTTEST: could not run (exit status 3), see SECTTEST.TXT >> TESTS.LOG
GOTO STOP
:S_ODD
ECHO SECTTEST: FAULT (exit status 4 or more, no status of its own), see SECTTEST.TXT
ECHO SECTTEST: FAULT (exit status 4 or more, no status of its own), see SECTTEST.TXT >> TESTS.LOG
GOTO STOP
:S_NONE
ECHO SECTTEST: could not be started (no exit status), see SECTTEST.TXT
ECHO SECTTEST: could not be started (no exit status), see SECTTEST.TXT >> TESTS.LOG
GOTO STOP
:S_FULL
ECHO SECTTEST: not run (less than 5120 KB free here for SECTTEST.TXT)
ECHO SECTTEST: not run (less than 5120 KB free here for SECTTEST.TXT) >> TESTS.LOG

:FILL
ROOM 0
IF NOT ERRORLEVEL 254 GOTO NOROOM
NVFILL
IF ERRORLEVEL 255 GOTO F_NONE
IF ERRORLEVEL 4 GOTO F_ODD
IF ERRORLEVEL 3 GOTO F_NORUN
IF ERRORLEVEL 1 GOTO F_FAULT
ECHO NVFILL: done (exit status 0); switch the board off and on, then run TESTS CHECK
ECHO NVFILL: done (exit status 0) >> TESTS.LOG
GOTO END
:F_FAULT
ECHO NVFILL: FAULT (exit status 1)
ECHO NVFILL: FAULT (exit status 1) >> TESTS.LOG
GOTO END
:F_NORUN
ECHO NVFILL: could not run (exit status 3)
ECHO NVFILL: could not run (exit status 3) >> TESTS.LOG
GOTO STOP
:F_ODD
ECHO NVFILL: FAULT (exit status 4 or more, no status of its own)
ECHO NVFILL: FAULT (exit status 4 or more, no status of its own) >> TESTS.LOG
GOTO STOP
:F_NONE
ECHO NVFILL: could not be started (no exit status)
ECHO NVFILL: could not be started (no exit status) >> TESTS.LOG
GOTO STOP

:CHECK
ROOM 1200
IF NOT ERRORLEVEL 254 GOTO NOROOM
IF NOT ERRORLEVEL 255 GOTO C_FULL
NVCHECK > NVCHECK.TXT
IF ERRORLEVEL 255 GOTO C_NONE
IF ERRORLEVEL 4 GOTO C_ODD
IF ERRORLEVEL 3 GOTO C_NORUN
IF ERRORLEVEL 1 GOTO C_FAULT
ECHO NVCHECK: pass (exit status 0)
ECHO NVCHECK: pass (exit status 0) >> TESTS.LOG
GOTO END
:C_FAULT
ECHO NVCHECK: FAULT (exit status 1), see NVCHECK.TXT
ECHO NVCHECK: FAULT (exit status 1), see NVCHECK.TXT >> TESTS.LOG
GOTO END
:C_NORUN
ECHO NVCHECK: could not run (exit status 3), see NVCHECK.TXT
ECHO NVCHECK: could not run (exit status 3), see NVCHECK.TXT >> TESTS.LOG
GOTO END
:C_ODD
ECHO NVCHECK: FAULT (exit status 4 or more, no status of its own), see NVCHECK.TXT
ECHO NVCHECK: FAULT (exit status 4 or more, no status of its own), see NVCHECK.TXT >> TESTS.LOG
GOTO END
:C_NONE
ECHO NVCHECK: could not be started (no exit status), see NVCHECK.TXT
ECHO NVCHECK: could not be started (no exit status), see NVCHECK.TXT >> TESTS.LOG
GOTO END
:C_FULL
ECHO NVCHECK: not run (less than 1200 KB free here for NVCHECK.TXT)
ECHO NVCHECK: not run (less than 1200 KB free here for NVCHECK.TXT) >> TESTS.LOG
GOTO END

:NOROOM
ECHO TESTS: ROOM could not be started: put this disk on the PATH (C:, PATH=A:\, A:TESTS)
ECHO TESTS: ROOM could not be started: put this disk on the PATH >> TESTS.LOG
:STOP
ECHO TESTS: stopped
ECHO TESTS: stopped >> TESTS.LOG
GOTO END

:USAGE
ECHO usage: TESTS (BUSTEST, SECTTEST, NVFILL), then after a power cycle: TESTS CHECK
:END
