// Round-3 Kyber-1024 (k = 4): the shared round-3 code instantiated for this set, with its own
// twiddle table, under the pqcrystals_kyber1024_ref_ names.

#include <klt_lc/kyber.h>
#include <klt_lc/rand.h>

#include "kyber_r3_ref.h"

KLT_LC_KYBER_R3_DEFINE(1024, 4)
