//! Index formats of the variable-size containers, and their iterators.
//!
//! A [`VarQuorSlice`](crate::VarQuorSlice) and a
//! [`MultiFieldsULE`](crate::ule::MultiFieldsULE) store the positions of their
//! elements as little-endian unsigned integers of a fixed width, chosen by an
//! index format type:
//!
//! | Format | Index width | Largest index |
//! |---|---|---|
//! | [`Index16`] (the default) | 2 bytes | 65 535 |
//! | [`Index32`] | 4 bytes | 4 294 967 295 |
//!
//! A narrower format makes smaller buffers; a wider one holds more data.
//! Encoding data that a format cannot index (too many elements, or element
//! data past the largest index) panics with a message naming the format; it
//! is never truncated or wrapped.
//!
//! # Byte formats
//!
//! Every index is a `W`-byte little-endian unsigned integer, `W` being the
//! format's [`INDEX_WIDTH`](VarQuorVecFormat::INDEX_WIDTH). Positions are
//! counted from the start of the data that follows the indices.
//!
//! - [`VarQuorSlice<T, F>`](crate::VarQuorSlice) of `n` elements: nothing at
//!   all when `n == 0`; otherwise the count `n`, the end of each element
//!   (`n` indices, not decreasing, the last one equal to the data length),
//!   then the elements' encodings back to back. There is exactly one valid
//!   encoding of every sequence of elements.
//! - [`MultiFieldsULE<N, F>`](crate::ule::MultiFieldsULE): the end of each
//!   field but the last (`N - 1` indices, not decreasing, none past the data),
//!   then the fields back to back; the last field runs to the end.
//!
//! For example `["dry", "we"]` as a `VarQuorSlice<str, Index16>` is
//! `02 00 | 03 00 05 00 | 64 72 79 77 65`.

pub use crate::index::{Index16, Index32, VarQuorVecFormat};
pub use crate::var_slice::VarQuorSliceIter;
