# "memmap=exactmap" with no ranges after it leaves no map at all: a fatal stop, said on the
# early console first.
memory: 256M
smp: 1
append: earlyprintk=serial,ttyS0,115200 memmap=exactmap
timeout: 30
expect: BIOS-provided physical RAM map:
expect: Invalid user supplied memory map
allow: Kernel panic
end: Kernel panic - not syncing: Invalid user supplied memory map
forbid: user-defined physical RAM map:
