# panic=0: no restart; the panic ends with its end marker and the CPU stays in the blink loop
# (the run ends at the marker).
image: boot-image-test
memory: 256M
append: earlyprintk=serial,ttyS0,115200 panic=0 ktest.crash=divide_error
timeout: 30
allow: Oops
allow: Kernel panic
expect: Oops: divide error: 0000 [#1] SMP NOPTI
expect: Kernel panic - not syncing: Fatal exception
expect: ---[ end Kernel panic - not syncing: Fatal exception ]---
end: ---[ end Kernel panic - not syncing: Fatal exception ]---
forbid: Rebooting in
