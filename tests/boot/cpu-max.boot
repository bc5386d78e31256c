# The emulator's richest processor model: identification takes its features (SMEP, SMAP, UMIP,
# PCID; LA57 offered but unused), "clearcpuid=" drops one of them, and start-up still completes.
memory: 256M
cpu: max
append: earlyprintk=serial,ttyS0,115200 clearcpuid=pcid,nosuchflag
timeout: 60
expect: Clearing CPUID bits: pcid (unknown: nosuchflag)
expect: x86/cpu: User Mode Instruction Prevention (UMIP) activated
expect: Kernel panic - not syncing: No working init found.
