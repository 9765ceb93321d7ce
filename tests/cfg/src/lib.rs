//! The tests are in tests/cfg.rs, built with the feature `extra` off and on.
