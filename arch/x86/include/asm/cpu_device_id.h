/* Processor match tables: x86_cpu_id rows matched against the boot CPU, and microcode minimums. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <asm/processor.h>

#define X86_VENDOR_ANY 0xffff
#define X86_FAMILY_ANY 0
#define X86_MODEL_ANY 0
#define X86_STEPPING_ANY 0
#define X86_FEATURE_ANY 0
#define X86_CPU_ID_FLAG_ENTRY_VALID (1 << 0)

struct x86_cpu_id {
	u16 vendor;    /* X86_VENDOR_ANY: any */
	u16 family;    /* 0: any */
	u16 model;     /* 0: any */
	u16 steppings; /* mask of accepted steppings; 0: any */
	u16 feature;   /* capability the boot CPU must have; 0: any */
	u16 flags;     /* X86_CPU_ID_FLAG_ENTRY_VALID; a table ends at the first row without it */
	unsigned long driver_data;
};

struct x86_cpu_desc {
	u8 x86_family;
	u8 x86_vendor;
	u8 x86_model;
	u8 x86_stepping;
	u32 x86_microcode_rev; /* a table ends at the first row with family and model 0 */
};

/* Row builders; an array ends with an empty {} row. */
#define X86_MATCH_VFM_STEPS_FEATURE(vendor_, family_, model_, steps_, feature_, data)                 \
	{ .vendor = (vendor_), .family = (family_), .model = (model_), .steppings = (steps_),         \
	  .feature = (feature_), .flags = X86_CPU_ID_FLAG_ENTRY_VALID,                                \
	  .driver_data = (unsigned long)(data) }
#define X86_MATCH_VENDOR_FAM_MODEL_STEPS(vendor, family, model, steps, data)                          \
	X86_MATCH_VFM_STEPS_FEATURE(vendor, family, model, steps, X86_FEATURE_ANY, data)
#define X86_MATCH_VENDOR_FAM_MODEL(vendor, family, model, data)                                       \
	X86_MATCH_VFM_STEPS_FEATURE(vendor, family, model, X86_STEPPING_ANY, X86_FEATURE_ANY, data)
#define X86_MATCH_VENDOR_FAM(vendor, family, data)                                                    \
	X86_MATCH_VENDOR_FAM_MODEL(vendor, family, X86_MODEL_ANY, data)
#define X86_MATCH_VENDOR_FEATURE(vendor, feature, data)                                               \
	X86_MATCH_VFM_STEPS_FEATURE(vendor, X86_FAMILY_ANY, X86_MODEL_ANY, X86_STEPPING_ANY, feature, data)
#define X86_MATCH_FEATURE(feature, data) X86_MATCH_VENDOR_FEATURE(X86_VENDOR_ANY, feature, data)
#define X86_MATCH_INTEL_FAM6_MODEL(model, data) X86_MATCH_VENDOR_FAM_MODEL(X86_VENDOR_INTEL, 6, model, data)

/* Stepping masks: steppings lo..hi inclusive. */
#define X86_STEPPINGS(lo, hi) ((u16)(((1U << ((hi) + 1)) - 1) & ~((1U << (lo)) - 1)))

__BEGIN_C
const struct x86_cpu_id *x86_match_cpu(const struct x86_cpu_id *match);
bool x86_cpu_has_min_microcode_rev(const struct x86_cpu_desc *table);
__END_C
