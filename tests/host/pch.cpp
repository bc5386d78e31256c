// The precompiled GoogleTest header is built with this file; every test program reuses it.
