# The clock lines on the richest processor model and the older PC chipset.
memory: 256M
cpu: max
machine: pc
append: earlyprintk=serial,ttyS0,115200
timeout: 60
expect-re: tsc: Detected \d+\.\d{3} MHz processor
expect-re: Calibrating delay loop.* \d+\.\d\d BogoMIPS \(lpj=\d+\)
expect: clocksource: Switched to clocksource tsc
