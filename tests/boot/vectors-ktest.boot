# The x86 vector domain and device-vector dispatch on the boot CPU: a vector nobody owns is counted
# and reported, never an oops; a freed interrupt's vector is swallowed quietly; allocations and
# reservations take and return matrix vectors and reach their flow handler; the last CPU refuses
# to be unplugged while it holds vectors.
image: boot-image-test
memory: 256M
smp: 1
append: earlyprintk=serial,ttyS0,115200 ktest=vectors
timeout: 60
expect-re: CPU 0 has \d+ vectors, 0 available\. Cannot disable CPU
expect-re: No irq handler for 0\.\d+
expect-re: ktest: \d+ passed, 0 failed
forbid: not ok
expect: Kernel panic - not syncing: No working init found.
