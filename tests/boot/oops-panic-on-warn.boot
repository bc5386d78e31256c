# panic_on_warn=1: the first warning becomes a panic.
image: boot-image-test
memory: 256M
append: earlyprintk=serial,ttyS0,115200 panic_on_warn=1 ktest.crash=warn
timeout: 30
allow: WARNING:
allow: Kernel panic
expect: ktest: warning with value 42
expect: WARNING: CPU: 0 PID: 1 at
expect: Kernel panic - not syncing: kernel: panic_on_warn set ...
expect: Rebooting in 1 seconds..
forbid: ktest: after warning
