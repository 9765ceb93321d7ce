//! Traits for types that can be read in place from unaligned little-endian
//! bytes, and their implementations for the primitive types.
//!
//! - [`ULE`]: a fixed-size type with alignment 1 whose slices can be cast from
//!   validated bytes.
//! - [`AsULE`]: a type with an unaligned companion [`ULE`] type it converts to
//!   and from (`u32` ↔ [`RawBytesULE<4>`], `char` ↔ [`CharULE`], ...).
//! - [`VarULE`]: an unsized type with alignment 1 that a reference can be cast
//!   to from validated bytes (`str`, `[T]` for `T: ULE`, derived structs).
//! - [`EncodeAsVarULE`]: a value that can be written as the bytes of a
//!   [`VarULE`] type, and [`encode_varule_to_box`], which does so into a box.
//! - [`MultiFieldsULE`]: several variable-size fields in one buffer, the tail
//!   of a `make_varule` companion type.
//!
//! With the feature `derive`, `ULE` and `VarULE` here are also the derive
//! macros that implement the traits, so `use quorvec::ule::{ULE, VarULE};`
//! imports both; what they generate is documented in the module `derive` at
//! the crate root.

mod encode;
mod error;
mod multi;
mod varule;

pub use self::encode::{encode_varule_to_box, EncodeAsVarULE};
pub use self::error::UleError;
pub use self::multi::MultiFieldsULE;
pub use self::varule::VarULE;

/// Implements [`ULE`](trait@ULE) for a `#[repr(C, packed)]` or
/// `#[repr(transparent)]` struct of `ULE` fields; see
/// [`derive`](mod@crate::derive#deriveule).
#[cfg(feature = "derive")]
pub use quorvec_derive::ULE;

/// Implements [`VarULE`](trait@VarULE) for a `#[repr(C, packed)]` struct that
/// ends in an unsized field; see [`derive`](mod@crate::derive#derivevarule).
#[cfg(feature = "derive")]
pub use quorvec_derive::VarULE;

use core::mem;

/// A fixed-size type that can be reinterpreted from unaligned bytes.
///
/// A `&[u8]` that passed [`ULE::validate_bytes`] can be cast to a `&[Self]`
/// without copying; a `&[Self]` can always be viewed as its bytes.
///
/// # Safety
///
/// An implementation must uphold all of the following:
///
/// 1. `Self` has alignment 1 (`core::mem::align_of::<Self>() == 1`), so that
///    any byte address is a valid address for it. In practice it is `u8`, `i8`,
///    `bool`, a byte array, or a `#[repr(transparent)]` / `#[repr(C, packed)]`
///    struct of such types.
/// 2. `Self` has no padding bytes and no interior mutability, so that every
///    value's bytes are initialised and viewing them through a shared `&[u8]`
///    is sound.
/// 3. [`ULE::validate_bytes`] returns `Ok` only for byte strings that are a
///    sequence of valid values of `Self`: it must reject every other byte
///    string, including one whose length is not a multiple of
///    `size_of::<Self>()` (the length error, [`UleError::length`]). A
///    zero-sized `Self` must reject every non-empty byte string.
/// 4. The provided methods are not overridden, or are overridden only with
///    equivalent behaviour.
/// 5. Two values are equal (`PartialEq`, where implemented) exactly when their
///    bytes are equal.
///
/// `#[derive(ULE)]` (feature `derive`) writes a sound impl for a packed
/// struct of `ULE` fields. The primitive impls read bytes in place:
///
/// ```
/// use quorvec::ule::{AsULE, RawBytesULE, ULE};
///
/// let bytes = [1, 0, 2, 1];
/// let flags: &[bool] = bool::parse_bytes_to_slice(&bytes[..2]).unwrap();
/// assert_eq!(flags, [true, false]);
/// assert!(bool::parse_bytes_to_slice(&bytes[2..]).is_err()); // 2 is no bool
///
/// let words: &[RawBytesULE<2>] = RawBytesULE::<2>::parse_bytes_to_slice(&bytes).unwrap();
/// assert_eq!(words.len(), 2);
/// assert_eq!(u16::from_unaligned(words[1]), 0x0102);
/// assert_eq!(RawBytesULE::<2>::slice_as_bytes(words).as_ptr(), bytes.as_ptr());
/// ```
pub unsafe trait ULE: Sized + Copy + 'static {
    /// Checks that `bytes` is a sequence of valid values of `Self`.
    ///
    /// Returns the length error ([`UleError::InvalidLength`]) when the length
    /// is not a multiple of the size of `Self`, and another error when some
    /// value is invalid.
    fn validate_bytes(bytes: &[u8]) -> Result<(), UleError>;

    /// Validates `bytes` and returns them as a slice of `Self`, without
    /// copying.
    #[inline]
    fn parse_bytes_to_slice(bytes: &[u8]) -> Result<&[Self], UleError> {
        Self::validate_bytes(bytes)?;
        // SAFETY: `bytes` was just validated.
        Ok(unsafe { Self::slice_from_bytes_unchecked(bytes) })
    }

    /// Casts `bytes` to a slice of `Self` without checking them.
    ///
    /// The slice has `bytes.len() / size_of::<Self>()` elements; for a
    /// zero-sized `Self` it is empty.
    ///
    /// # Safety
    ///
    /// `bytes` must be accepted by [`ULE::validate_bytes`].
    #[inline]
    unsafe fn slice_from_bytes_unchecked(bytes: &[u8]) -> &[Self] {
        let len = match mem::size_of::<Self>() {
            0 => 0,
            size => bytes.len() / size,
        };
        let data = bytes.as_ptr().cast::<Self>();
        // SAFETY: `Self` has alignment 1, so `data` is aligned; the caller
        // guarantees that the `len * size_of::<Self>() == bytes.len()` bytes at
        // `data` are valid values of `Self`, which live as long as `bytes`.
        unsafe { core::slice::from_raw_parts(data, len) }
    }

    /// Returns the bytes of `slice`, without copying.
    #[inline]
    fn slice_as_bytes(slice: &[Self]) -> &[u8] {
        // SAFETY: `Self` has no padding and no interior mutability (trait
        // contract), so its `size_of_val(slice)` bytes are initialised and may
        // be read through a shared reference for the lifetime of `slice`.
        unsafe { core::slice::from_raw_parts(slice.as_ptr().cast::<u8>(), mem::size_of_val(slice)) }
    }
}

/// A type that has an unaligned [`ULE`] form it can be converted to and from.
///
/// The conversion must round-trip: `T::from_unaligned(t.to_unaligned())`
/// equals `t`. The primitive integers convert to their little-endian bytes.
/// `#[make_ule(Name)]` (feature `derive`) implements it for a struct or enum,
/// with a generated companion `Name`.
///
/// ```
/// use quorvec::ule::{AsULE, RawBytesULE};
///
/// let ule: RawBytesULE<4> = 0x0102_0304_u32.to_unaligned();
/// assert_eq!(ule.0, [4, 3, 2, 1]);
/// assert_eq!(u32::from_unaligned(ule), 0x0102_0304);
/// assert_eq!(char::from_unaligned('é'.to_unaligned()), 'é');
/// ```
pub trait AsULE {
    /// The unaligned form of `Self`.
    type ULE: ULE;

    /// Converts `self` to its unaligned form.
    fn to_unaligned(self) -> Self::ULE;

    /// Converts an unaligned value back to `Self`.
    fn from_unaligned(unaligned: Self::ULE) -> Self;
}

// ---------------------------------------------------------------------------
// The primitive types. They are defined in this module (not a submodule) so
// that `core::any::type_name`, and with it the error messages, names them as
// `quorvec::ule::RawBytesULE<N>` and `quorvec::ule::CharULE`.

/// Checks that `len` is a multiple of `size`; a zero `size` allows only 0.
#[inline]
fn check_length<T: ?Sized>(len: usize, size: usize) -> Result<(), UleError> {
    match len.checked_rem(size) {
        Some(0) => Ok(()),
        None if len == 0 => Ok(()),
        _ => Err(UleError::length::<T>(len)),
    }
}

/// A `u8` is its one byte; every byte string is a valid `[u8]`.
// SAFETY: `u8` has size and alignment 1, no padding, and every byte is a valid
// `u8`, so every byte string is valid.
unsafe impl ULE for u8 {
    #[inline]
    fn validate_bytes(_bytes: &[u8]) -> Result<(), UleError> {
        Ok(())
    }
}

/// An `i8` is its one byte, in two's complement; every byte is valid.
// SAFETY: as for `u8`: every byte is a valid `i8`.
unsafe impl ULE for i8 {
    #[inline]
    fn validate_bytes(_bytes: &[u8]) -> Result<(), UleError> {
        Ok(())
    }
}

/// A `bool` is one byte: 0 for `false`, 1 for `true`; every other byte is
/// invalid.
// SAFETY: `bool` has size and alignment 1 and no padding; the only valid bytes
// are 0 (`false`) and 1 (`true`), and every other byte is rejected.
unsafe impl ULE for bool {
    #[inline]
    fn validate_bytes(bytes: &[u8]) -> Result<(), UleError> {
        if bytes.iter().all(|&b| b <= 1) {
            Ok(())
        } else {
            Err(UleError::parse::<bool>())
        }
    }
}

/// `N` bytes holding an integer in little-endian order, with alignment 1.
///
/// The unaligned form of the multi-byte integers: `u16` and `i16` use
/// `RawBytesULE<2>`, `u32` and `i32` use `RawBytesULE<4>`, and so on up to
/// `RawBytesULE<16>` for `u128` and `i128` (the signed ones in two's
/// complement). Every byte string of a multiple of `N` bytes is valid.
///
/// ```
/// use quorvec::ule::{AsULE, RawBytesULE, ULE};
///
/// let ule = RawBytesULE::<2>([0x34, 0x12]);
/// assert_eq!(u16::from_unaligned(ule), 0x1234);
/// assert_eq!((-2_i16).to_unaligned(), RawBytesULE([0xFE, 0xFF]));
/// // Three bytes are not a whole number of 2-byte values.
/// assert!(RawBytesULE::<2>::parse_bytes_to_slice(&[1, 2, 3]).is_err());
/// ```
#[repr(transparent)]
#[derive(Copy, Clone, PartialEq, Eq, Hash, Debug)]
pub struct RawBytesULE<const N: usize>(pub [u8; N]);

// SAFETY: `[u8; N]` (and so the transparent wrapper) has alignment 1, no
// padding and no invalid values; the only check needed is the length, which
// must be a multiple of `N` (only 0 when `N == 0`).
unsafe impl<const N: usize> ULE for RawBytesULE<N> {
    #[inline]
    fn validate_bytes(bytes: &[u8]) -> Result<(), UleError> {
        check_length::<Self>(bytes.len(), N)
    }
}

macro_rules! impl_int_as_ule {
    ($($ty:ty => $n:literal),* $(,)?) => {$(
        impl AsULE for $ty {
            type ULE = RawBytesULE<$n>;
            #[inline]
            fn to_unaligned(self) -> Self::ULE {
                RawBytesULE(self.to_le_bytes())
            }
            #[inline]
            fn from_unaligned(unaligned: Self::ULE) -> Self {
                <$ty>::from_le_bytes(unaligned.0)
            }
        }
    )*};
}

impl_int_as_ule!(
    u16 => 2, i16 => 2,
    u32 => 4, i32 => 4,
    u64 => 8, i64 => 8,
    u128 => 16, i128 => 16,
);

macro_rules! impl_identity_as_ule {
    ($($ty:ty),*) => {$(
        impl AsULE for $ty {
            type ULE = $ty;
            #[inline]
            fn to_unaligned(self) -> Self::ULE {
                self
            }
            #[inline]
            fn from_unaligned(unaligned: Self::ULE) -> Self {
                unaligned
            }
        }
    )*};
}

impl_identity_as_ule!(u8, i8, bool);

/// A `char` in 3 little-endian bytes, with alignment 1.
///
/// Only the encodings of Unicode scalar values (`0..=0xD7FF` and
/// `0xE000..=0x10FFFF`) are valid. Every Unicode scalar value fits in 21 bits.
///
/// ```
/// use quorvec::ule::{CharULE, ULE};
///
/// let ule = CharULE::from_char('€');
/// assert_eq!(ule.as_bytes(), &[0xAC, 0x20, 0x00]);
/// assert_eq!(ule.to_char(), '€');
/// // 0xD800 is a surrogate, not a scalar value.
/// assert!(CharULE::parse_bytes_to_slice(&[0x00, 0xD8, 0x00]).is_err());
/// ```
#[repr(transparent)]
#[derive(Copy, Clone, PartialEq, Eq, Hash, Debug)]
pub struct CharULE([u8; 3]);

impl CharULE {
    /// The unaligned form of `c`.
    #[inline]
    pub const fn from_char(c: char) -> Self {
        let [b0, b1, b2, _] = (c as u32).to_le_bytes();
        CharULE([b0, b1, b2])
    }

    /// The `char` this value encodes.
    #[inline]
    pub fn to_char(self) -> char {
        let [b0, b1, b2] = self.0;
        // A `CharULE` is made by `from_char` or read from validated bytes, so
        // it always holds a scalar value; the fallback is never taken.
        char::from_u32(u32::from_le_bytes([b0, b1, b2, 0])).unwrap_or(char::REPLACEMENT_CHARACTER)
    }

    /// The three little-endian bytes of the value.
    #[inline]
    pub const fn as_bytes(&self) -> &[u8; 3] {
        &self.0
    }
}

// SAFETY: `[u8; 3]` (and so the transparent wrapper) has alignment 1 and no
// padding. The length must be a multiple of 3, and every 3-byte group must be
// a Unicode scalar value, so that `to_char` is exact.
unsafe impl ULE for CharULE {
    #[inline]
    fn validate_bytes(bytes: &[u8]) -> Result<(), UleError> {
        check_length::<Self>(bytes.len(), 3)?;
        for chunk in bytes.chunks_exact(3) {
            let value = u32::from_le_bytes([chunk[0], chunk[1], chunk[2], 0]);
            if char::from_u32(value).is_none() {
                return Err(UleError::parse::<Self>());
            }
        }
        Ok(())
    }
}

impl AsULE for char {
    type ULE = CharULE;
    #[inline]
    fn to_unaligned(self) -> Self::ULE {
        CharULE::from_char(self)
    }
    #[inline]
    fn from_unaligned(unaligned: Self::ULE) -> Self {
        unaligned.to_char()
    }
}
