@ECHO OFF
REM The board's memory tests as a production line runs them, from this disk.
REM   TESTS         SECTTEST (the flash), then NVFILL (fills the battery RAM)
REM   TESTS CHECK   after the board was switched off and on: NVCHECK
REM Each report goes to a file in the current folder (SECTTEST.TXT,
REM NVCHECK.TXT), each verdict to the screen and to TESTS.LOG there: run it
REM from the drive the logs are to go on (C:, PATH=A:\, A:TESTS), or from
REM this disk when it is not write-protected. Exit status: 0 pass, 1 a fault (the
REM report says which), 3 could not run (a CPU older than the 80386).
REM IF ERRORLEVEL N holds for N and above, so the highest is tested first.
IF "%1"=="CHECK" GOTO CHECK
IF "%1"=="check" GOTO CHECK
IF NOT "%1"=="" GOTO USAGE

SECTTEST > SECTTEST.TXT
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
GOTO END

:FILL
NVFILL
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
GOTO END

:CHECK
NVCHECK > NVCHECK.TXT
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

:USAGE
ECHO usage: TESTS (SECTTEST, NVFILL), then after a power cycle: TESTS CHECK
:END
