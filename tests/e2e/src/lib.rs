//! End-to-end tests of `quorvec-derive`: the tests under tests/ compile user
//! code with the macros against the `quorvec` runtime, and tests/ui.rs checks
//! the compile errors of the cases under ui/ with trybuild.
