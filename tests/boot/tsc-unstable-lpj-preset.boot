# "tsc=unstable" withdraws the TSC clock sources, so timekeeping runs on the HPET, while the
# scheduler clock stays on the TSC; "lpj=" replaces the delay-loop value taken from the TSC.
memory: 256M
append: earlyprintk=serial,ttyS0,115200 tsc=unstable lpj=1000000
timeout: 60
expect: tsc: Marking TSC unstable due to boot parameter
expect: Calibrating delay loop (skipped) preset value.. 200.00 BogoMIPS (lpj=1000000)
expect: clocksource: Switched to clocksource hpet
forbid: Switched to clocksource tsc
