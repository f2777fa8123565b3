// The GnuTLS calls of qpdf's crypto, answered by a GnuTLS opened on the first call.
//
// pdfk links qpdf from its archive, whose only crypto provider calls these functions. Only an
// encrypted document reaches them, yet a program linked to GnuTLS loads it and the eight
// libraries under it (p11-kit, nettle, gmp, ...) at every start, and their start-up work and
// pages stayed in every conversion's memory (2.4 MB of a 25 MB peak on 200 typeset pages).
// These definitions take the archive's references instead; the library is opened once, by its
// soname, on the first call. Without it every call fails as GnuTLS reports a failure, and qpdf
// turns that into an error of the document, as it does any other crypto failure.
//
// The executable exports none of these names, so the opened library's own calls stay its own.

#include <dlfcn.h>

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

namespace {

struct Gnutls {
  decltype(&gnutls_cipher_init) cipher_init = nullptr;
  decltype(&gnutls_cipher_encrypt2) cipher_encrypt2 = nullptr;
  decltype(&gnutls_cipher_decrypt2) cipher_decrypt2 = nullptr;
  decltype(&gnutls_cipher_deinit) cipher_deinit = nullptr;
  decltype(&gnutls_cipher_get_key_size) cipher_get_key_size = nullptr;
  decltype(&gnutls_hash_init) hash_init = nullptr;
  decltype(&gnutls_hash) hash = nullptr;
  decltype(&gnutls_hash_deinit) hash_deinit = nullptr;
  decltype(&gnutls_rnd) rnd = nullptr;
  decltype(&gnutls_strerror) strerror = nullptr;
};

template <typename F>
void bind(void* library, const char* name, F& to) {
  to = reinterpret_cast<F>(dlsym(library, name));
}

// Opened once, on the first call from any thread; all or nothing, so a call never meets a
// library half bound.
const Gnutls& gnutls() {
  static const Gnutls library = [] {
    Gnutls g;
    void* handle = dlopen(PDFK_GNUTLS_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return g;
    bind(handle, "gnutls_cipher_init", g.cipher_init);
    bind(handle, "gnutls_cipher_encrypt2", g.cipher_encrypt2);
    bind(handle, "gnutls_cipher_decrypt2", g.cipher_decrypt2);
    bind(handle, "gnutls_cipher_deinit", g.cipher_deinit);
    bind(handle, "gnutls_cipher_get_key_size", g.cipher_get_key_size);
    bind(handle, "gnutls_hash_init", g.hash_init);
    bind(handle, "gnutls_hash", g.hash);
    bind(handle, "gnutls_hash_deinit", g.hash_deinit);
    bind(handle, "gnutls_rnd", g.rnd);
    bind(handle, "gnutls_strerror", g.strerror);
    if (!g.cipher_init || !g.cipher_encrypt2 || !g.cipher_decrypt2 || !g.cipher_deinit || !g.cipher_get_key_size ||
        !g.hash_init || !g.hash || !g.hash_deinit || !g.rnd || !g.strerror)
      return Gnutls{};
    return g;
  }();
  return library;
}

// A handle is only ever made by a call that succeeded, so the calls on one find the library.
constexpr int kUnavailable = GNUTLS_E_CRYPTO_INIT_FAILED;

}  // namespace

extern "C" {

int gnutls_cipher_init(gnutls_cipher_hd_t* handle, gnutls_cipher_algorithm_t cipher, const gnutls_datum_t* key,
                       const gnutls_datum_t* iv) {
  const Gnutls& g = gnutls();
  return g.cipher_init ? g.cipher_init(handle, cipher, key, iv) : kUnavailable;
}

int gnutls_cipher_encrypt2(gnutls_cipher_hd_t handle, const void* text, size_t textlen, void* ciphertext,
                           size_t ciphertextlen) {
  const Gnutls& g = gnutls();
  return g.cipher_encrypt2 ? g.cipher_encrypt2(handle, text, textlen, ciphertext, ciphertextlen) : kUnavailable;
}

int gnutls_cipher_decrypt2(gnutls_cipher_hd_t handle, const void* ciphertext, size_t ciphertextlen, void* text,
                           size_t textlen) {
  const Gnutls& g = gnutls();
  return g.cipher_decrypt2 ? g.cipher_decrypt2(handle, ciphertext, ciphertextlen, text, textlen) : kUnavailable;
}

void gnutls_cipher_deinit(gnutls_cipher_hd_t handle) {
  const Gnutls& g = gnutls();
  if (g.cipher_deinit) g.cipher_deinit(handle);
}

size_t gnutls_cipher_get_key_size(gnutls_cipher_algorithm_t algorithm) {
  const Gnutls& g = gnutls();
  return g.cipher_get_key_size ? g.cipher_get_key_size(algorithm) : 0;
}

int gnutls_hash_init(gnutls_hash_hd_t* dig, gnutls_digest_algorithm_t algorithm) {
  const Gnutls& g = gnutls();
  return g.hash_init ? g.hash_init(dig, algorithm) : kUnavailable;
}

int gnutls_hash(gnutls_hash_hd_t handle, const void* text, size_t textlen) {
  const Gnutls& g = gnutls();
  return g.hash ? g.hash(handle, text, textlen) : kUnavailable;
}

void gnutls_hash_deinit(gnutls_hash_hd_t handle, void* digest) {
  const Gnutls& g = gnutls();
  if (g.hash_deinit) g.hash_deinit(handle, digest);
}

int gnutls_rnd(gnutls_rnd_level_t level, void* data, size_t len) {
  const Gnutls& g = gnutls();
  return g.rnd ? g.rnd(level, data, len) : kUnavailable;
}

const char* gnutls_strerror(int error) {
  const Gnutls& g = gnutls();
  return g.strerror ? g.strerror(error) : "GnuTLS could not be loaded";
}

}  // extern "C"
