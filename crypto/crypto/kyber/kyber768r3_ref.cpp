// Round-3 Kyber-768 (k = 3): the shared round-3 code instantiated for this set, with its own
// twiddle table, under the pqcrystals_kyber768_ref_ names.

#include <klt_lc/kyber.h>
#include <klt_lc/rand.h>

#include "kyber_r3_ref.h"

KLT_LC_KYBER_R3_DEFINE(768, 3)
