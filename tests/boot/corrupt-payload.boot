# A damaged payload is reported by the decompressor, which then halts.
image: boot-image-corrupt
memory: 256M
append: earlyprintk=serial,ttyS0,115200
timeout: 60
expect: Decompressing Zorvo... 
expect: \n\nXZ-compressed data is corrupt\n\n -- System halted
end:  -- System halted
forbid: Booting the kernel
