# The clock lines of a default boot: the TSC's frequency, the delay-loop calibration taken from it,
# and the TSC as the final clock source after the early one.
memory: 256M
append: earlyprintk=serial,ttyS0,115200
timeout: 60
expect-re: tsc: Detected \d+\.\d{3} MHz processor
expect-re: Calibrating delay loop.* \d+\.\d\d BogoMIPS \(lpj=\d+\)
expect: clocksource: Switched to clocksource tsc
