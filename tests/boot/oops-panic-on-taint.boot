# panic_on_taint=0x200: setting the W taint (bit 9) panics, once the warning report is complete.
image: boot-image-test
memory: 256M
append: earlyprintk=serial,ttyS0,115200 panic_on_taint=0x200,nousertaint ktest.crash=warn
timeout: 30
allow: WARNING:
allow: Kernel panic
expect: panic_on_taint: bitmask=0x200 nousertaint_mode=enabled
expect: WARNING: CPU: 0 PID: 1 at
expect: ---[ end trace 0000000000000000 ]---
expect: Kernel panic - not syncing: panic_on_taint set ...
forbid: ktest: after warning
