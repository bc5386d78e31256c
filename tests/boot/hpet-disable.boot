# "hpet=disable": no HPET clock source or clock event; the PIT is the boot tick, the PM timer the
# calibration reference, and start-up still completes on the TSC.
memory: 256M
append: earlyprintk=serial,ttyS0,115200 hpet=disable
timeout: 60
forbid: clocksource: hpet
expect-re: tsc: Detected \d+\.\d{3} MHz processor
expect-re: Calibrating delay loop.* \d+\.\d\d BogoMIPS \(lpj=\d+\)
expect: clocksource: Switched to clocksource tsc
