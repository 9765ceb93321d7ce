//! Compile-fail cases: each ui/*.rs must fail to compile with exactly the
//! errors in the .stderr file beside it (TRYBUILD=overwrite regenerates them).

#[test]
fn ui() {
    trybuild::TestCases::new().compile_fail("ui/*.rs");
}
