// The target that makes the test files' precompiled header (ZENTROVA_TEST_PCH in
// cmake/ZentrovaHelpers.cmake) needs a source of its own; the header is its product.
