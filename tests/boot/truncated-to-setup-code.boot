# The boot image cut down to its setup code: nothing of the protected-mode part is loaded, and
# the setup code stops with a message instead of jumping into empty memory.
image: boot-image-setup-only
memory: 256M
smp: 1
append: earlyprintk=serial,ttyS0,115200
qemu: -d cpu_reset
timeout: 20
expect-re: ^The kernel image is truncated: it should extend to 0x[0-9a-f]+, but its end is not there\.$
expect: Unable to boot - please load the whole kernel image.
end: please load the whole kernel image.
forbid: Triple fault
