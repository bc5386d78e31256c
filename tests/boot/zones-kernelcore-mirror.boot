# kernelcore=mirror on a machine without mirrored memory is reported and ignored: no movable zone.
memory: 256M
append: earlyprintk=serial,ttyS0,115200 kernelcore=mirror
timeout: 60
expect: The system has no mirror memory, ignore kernelcore=mirror.
expect: Movable zone start for each node
expect: Early memory node ranges
forbid:   Node 0:
forbid: Movable: 
expect: Kernel panic - not syncing: No working init found.
