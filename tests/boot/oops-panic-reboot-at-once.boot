# panic=-1: restart at once, without the countdown message and without the end marker.
image: boot-image-test
memory: 256M
append: earlyprintk=serial,ttyS0,115200 panic=-1 ktest.crash=divide_error
timeout: 30
allow: Oops
allow: Kernel panic
expect: Kernel panic - not syncing: Fatal exception
forbid: Rebooting in
forbid: ---[ end Kernel panic
