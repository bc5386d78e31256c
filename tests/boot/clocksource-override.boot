# "clocksource=" names the clock source to use even when a better-rated one is registered.
image: boot-image
memory: 256M
smp: 1
append: earlyprintk=serial,ttyS0,115200 clocksource=hpet
timeout: 60
expect: clocksource: Switched to clocksource hpet
forbid: Switched to clocksource tsc
expect: Kernel panic - not syncing: No working init found.
