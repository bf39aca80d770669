// The per-thread error queue: a ring of 16 records holding the 15 most recent errors.

#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>

#include "../internal.h"

namespace {

// Keeps a separate error queue for each thread, created on first use and released by the
// thread-local destructor. ERR_put_error appends a record, ERR_add_error_dataf attaches text to
// the newest one, and the peek functions read without removing. The queue is empty when top equals
// bottom, which is why one of the slots has to stay unused.
constexpr unsigned kNumErrors = 16;

struct ErrRecord {
  const char *file;
  char *data;  // system allocator
  uint32_t packed;
  uint16_t line;
};

struct ErrState {
  ErrRecord errors[kNumErrors];
  // Top is the newest record and bottom the slot just before the oldest, so the live ones run from
  // bottom + 1 to top, wrapping at the end.
  unsigned top, bottom;
};

// The text must be freed before the memset, which would lose its pointer.
void err_clear(ErrRecord *error) {
  free(error->data);
  memset(error, 0, sizeof(*error));
}

void err_state_free_impl(void *state_ptr) {
  ErrState *state = static_cast<ErrState *>(state_ptr);
  if (state == nullptr) return;
  for (unsigned i = 0; i < kNumErrors; i++) free(state->errors[i].data);
  free(state);
}

ErrState *err_get_state() {
  ErrState *state = static_cast<ErrState *>(CRYPTO_get_thread_local(OPENSSL_THREAD_LOCAL_ERR));
  if (state == nullptr) {
    // Zero-filled memory is already a valid empty queue, with top and bottom both 0 and no text to
    // free.
    state = static_cast<ErrState *>(calloc(1, sizeof(ErrState)));
    if (state == nullptr) return nullptr;
    if (!CRYPTO_set_thread_local(OPENSSL_THREAD_LOCAL_ERR, state, err_state_free)) return nullptr;
  }
  return state;
}

}  // namespace

extern "C" void err_state_free(void *state) noexcept { err_state_free_impl(state); }

extern "C" void ERR_put_error(int library, int, int reason, const char *file, unsigned line) noexcept {
  // Read errno at once, before the calls below can change it.
  const int saved_errno = errno;
  ErrState *state = err_get_state();
  if (state == nullptr) return;
  if (library == ERR_LIB_SYS && reason == 0) reason = saved_errno;
  state->top = (state->top + 1) % kNumErrors;
  // Top has caught up with bottom, so the oldest record is given up. With bottom 0 and top 15 the
  // next error puts top at 0, and bottom moves to 1, leaving records 2 to 15 and 0.
  if (state->top == state->bottom) state->bottom = (state->top + 1) % kNumErrors;
  ErrRecord *error = &state->errors[state->top];
  // The slot may still hold text from an error overwritten after a full round.
  err_clear(error);
  error->file = file;
  error->line = uint16_t(line);
  error->packed = ERR_PACK(library, reason);
}

// Sets the text of the newest error, replacing any earlier text, so it must follow the
// ERR_put_error it describes. With an empty queue the text is dropped.
extern "C" void ERR_add_error_dataf(const char *format, ...) noexcept {
  ErrState *state = err_get_state();
  if (state == nullptr || state->top == state->bottom) return;
  va_list args;
  va_start(args, format);
  char *text;
  // The system allocator is asked for because records release their text with free().
  const int len = OPENSSL_vasprintf_internal(&text, format, args, /*system_malloc=*/1);
  va_end(args);
  if (len < 0) return;
  ErrRecord *error = &state->errors[state->top];
  free(error->data);
  error->data = text;
}

extern "C" uint32_t ERR_peek_error(void) noexcept {
  ErrState *state = err_get_state();
  if (state == nullptr || state->top == state->bottom) return 0;
  // The oldest record, one past bottom; it stays in the queue.
  return state->errors[(state->bottom + 1) % kNumErrors].packed;
}

extern "C" uint32_t ERR_peek_last_error(void) noexcept {
  ErrState *state = err_get_state();
  if (state == nullptr || state->top == state->bottom) return 0;
  return state->errors[state->top].packed;
}

extern "C" void ERR_clear_error(void) noexcept {
  ErrState *state = err_get_state();
  if (state == nullptr) return;
  // Clears the unused slots as well, since text can linger in a slot that is no longer live.
  for (unsigned i = 0; i < kNumErrors; i++) err_clear(&state->errors[i]);
  state->top = state->bottom = 0;
}

extern "C" const char *ERR_peek_last_error_data_for_testing(void) noexcept {
  ErrState *state = err_get_state();
  if (state == nullptr || state->top == state->bottom) return nullptr;
  // The queue keeps ownership of this text, which is gone once the record is cleared or
  // overwritten.
  return state->errors[state->top].data;
}

extern "C" const char *ERR_peek_last_error_file_for_testing(void) noexcept {
  ErrState *state = err_get_state();
  if (state == nullptr || state->top == state->bottom) return nullptr;
  return state->errors[state->top].file;
}
