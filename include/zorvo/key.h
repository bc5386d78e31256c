/* Key retention. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void key_init(void);
__END_C

struct key;
struct cred;

/* Not built yet: keys and keyrings; none is ever created, so every key pointer a credential
 * record holds is null and there is nothing to reference, release or re-own. */
static inline struct key *key_get(struct key *key) { return key; }
static inline void key_put(struct key *) {}
static inline int install_thread_keyring_to_cred(struct cred *) { return 0; }
static inline void key_fsuid_changed(struct cred *) {}
static inline void key_fsgid_changed(struct cred *) {}
