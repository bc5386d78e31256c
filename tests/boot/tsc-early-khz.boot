# "tsc_early_khz=" overrides the measured frequency, and the processor's frequency follows it when
# the two differ by more than 10%; the delay loop is derived from it.
memory: 256M
append: earlyprintk=serial,ttyS0,115200 tsc_early_khz=1000000
timeout: 60
expect: tsc: Detected 1000.000 MHz processor
forbid: MHz TSC
expect: Calibrating delay loop (skipped), value calculated using timer frequency.. 2000.00 BogoMIPS (lpj=10000000)
