// Linked into the binaries that run Qt WebEngine, in AddressSanitizer builds only. Chromium inside
// libQt6WebEngineCore frees some of its own objects through a type of another size when a page
// is torn down, which AddressSanitizer reports as a new-delete-type-mismatch from that library
// alone. The library is the system's and is not instrumented; the check stays on in every other
// binary of the tree, and ASAN_OPTIONS can still turn it back on here.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}
