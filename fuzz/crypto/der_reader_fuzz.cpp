// Walks arbitrary bytes as DER with every reader entry point, and checks that what parses as an
// unsigned INTEGER is written back byte for byte by the builder.

#include <klt_lc/bytestring.h>
#include <klt_lc/mem.h>
#include <stdlib.h>
#include <string.h>

static void check_uint64_round_trip(const uint8_t *elem, size_t len, uint64_t v) {
  CBB cbb;
  if (!CBB_init(&cbb, 0) || !CBB_add_asn1_uint64(&cbb, v)) abort();
  uint8_t *out;
  size_t out_len;
  if (!CBB_finish(&cbb, &out, &out_len)) abort();
  // DER has one encoding per value, so the element must come back unchanged.
  if (out_len != len || memcmp(out, elem, len) != 0) abort();
  OPENSSL_free(out);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  CBS cbs;
  CBS_init(&cbs, data, size);
  while (CBS_len(&cbs) > 0) {
    CBS copy = cbs, elem, contents;
    CBS_ASN1_TAG tag;
    size_t header_len;
    if (!cbs_get_any_asn1_element(&cbs, &elem, &tag, &header_len)) break;
    if (header_len > CBS_len(&elem)) abort();

    CBS probe = copy;
    if (!CBS_get_asn1(&probe, &contents, tag)) abort();
    if (CBS_len(&contents) + header_len != CBS_len(&elem)) abort();
    if (!CBS_peek_asn1_tag(&copy, tag)) abort();

    probe = copy;
    uint64_t u;
    if (CBS_get_asn1_uint64(&probe, &u)) check_uint64_round_trip(CBS_data(&elem), CBS_len(&elem), u);
    probe = copy;
    int64_t i;
    (void)CBS_get_asn1_int64(&probe, &i);
    probe = copy;
    int b;
    (void)CBS_get_asn1_bool(&probe, &b);
    probe = copy;
    int present;
    if (!CBS_get_optional_asn1(&probe, nullptr, &present, tag) || !present) abort();

    // Descend into constructed elements.
    if (tag & CBS_ASN1_CONSTRUCTED) LLVMFuzzerTestOneInput(CBS_data(&contents), CBS_len(&contents));
  }
  return 0;
}
