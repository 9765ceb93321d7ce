//! The `VarULE` trait and its implementations for `str` and `[T]`.

use alloc::boxed::Box;
use core::alloc::Layout;
use core::mem;

use super::{UleError, ULE};

/// An unsized type that a reference can be cast to from validated bytes.
///
/// Implemented here for `str`, for `[T]` with `T: ULE`, and for
/// [`QuorSlice<T>`](crate::QuorSlice); `#[derive(VarULE)]` implements it for
/// `#[repr(C, packed)]` structs that end in such a type.
///
/// A reference to an unsized tail is a pointer and a length, and a derived
/// struct takes its tail's length as its own pointer metadata. So
/// [`VarULE::from_bytes_unchecked`] for `[T]` gives a slice whose length is the
/// number of elements, and for `str` the number of bytes.
///
/// # Safety
///
/// An implementation must uphold all of the following:
///
/// 1. `Self` has alignment 1 (`align_of_val` is 1 for every value) and no
///    padding bytes and no interior mutability, so that every value's bytes
///    are initialised and may be viewed through a shared `&[u8]`.
/// 2. [`VarULE::validate_bytes`] returns `Ok` only for byte strings that are
///    the bytes of a valid value of `Self`, and rejects every other byte
///    string, including one of a length that no value has.
/// 3. For bytes accepted by `validate_bytes`, [`VarULE::from_bytes_unchecked`]
///    returns a reference to those same bytes: its address is
///    `bytes.as_ptr()` and its `size_of_val` is `bytes.len()`.
/// 4. The provided methods are not overridden, or are overridden only with
///    equivalent behaviour.
/// 5. Two values are equal (`PartialEq`, where implemented) exactly when their
///    bytes are equal.
///
/// `#[derive(VarULE)]` and `#[make_varule(Name)]` (feature `derive`) write
/// sound impls for structs. The impls here read strings and slices in place:
///
/// ```
/// use quorvec::ule::{RawBytesULE, VarULE};
///
/// let text: &str = str::parse_bytes(b"wet").unwrap();
/// assert_eq!(text, "wet");
/// assert!(str::parse_bytes(&[0xFF]).is_err()); // not UTF-8
///
/// let pairs = <[RawBytesULE<2>]>::parse_bytes(&[1, 0, 2, 0]).unwrap();
/// assert_eq!(pairs.len(), 2);
/// assert_eq!(pairs.as_bytes(), [1, 0, 2, 0]);
/// let owned: Box<[RawBytesULE<2>]> = pairs.to_boxed();
/// assert_eq!(&*owned, pairs);
/// ```
pub unsafe trait VarULE: 'static {
    /// Checks that `bytes` is the encoding of one valid value of `Self`.
    fn validate_bytes(bytes: &[u8]) -> Result<(), UleError>;

    /// Casts `bytes` to a reference to `Self` without checking them.
    ///
    /// # Safety
    ///
    /// `bytes` must be accepted by [`VarULE::validate_bytes`].
    unsafe fn from_bytes_unchecked(bytes: &[u8]) -> &Self;

    /// Validates `bytes` and returns them as a reference to `Self`, without
    /// copying.
    #[inline]
    fn parse_bytes(bytes: &[u8]) -> Result<&Self, UleError> {
        Self::validate_bytes(bytes)?;
        // SAFETY: `bytes` was just validated.
        Ok(unsafe { Self::from_bytes_unchecked(bytes) })
    }

    /// Returns the bytes of `self`, without copying.
    #[inline]
    fn as_bytes(&self) -> &[u8] {
        // SAFETY: a `VarULE` value has no padding and no interior mutability
        // (trait contract), so its `size_of_val(self)` bytes are initialised
        // and may be read through a shared reference while `self` lives.
        unsafe {
            core::slice::from_raw_parts(
                core::ptr::from_ref(self).cast::<u8>(),
                mem::size_of_val(self),
            )
        }
    }

    /// Copies `self` into a new allocation.
    ///
    /// The bytes are copied into a `Box<[u8]>`, whose allocation (size
    /// `len`, alignment 1) is then owned by the returned `Box<Self>`; by the
    /// trait contract `Self` has alignment 1 and the same size, so the box
    /// later frees it with the same layout.
    fn to_boxed(&self) -> Box<Self> {
        let bytes: Box<[u8]> = Box::from(self.as_bytes());
        // SAFETY: `bytes` is a copy of the bytes of `self`, a valid `Self`.
        unsafe { box_from_valid_bytes(bytes) }
    }
}

/// Turns a box of the bytes of a valid `T` into a `Box<T>` that owns the same
/// allocation.
///
/// The allocation of a `Box<[u8]>` has size `len` and alignment 1; by the
/// `VarULE` contract `T` has alignment 1 and the reference built by
/// `from_bytes_unchecked` has the same size and address, which is checked
/// here, so the new box later frees the allocation with the layout it was
/// made with.
///
/// # Safety
///
/// `bytes` must be accepted by `T::validate_bytes`.
pub(crate) unsafe fn box_from_valid_bytes<T: VarULE + ?Sized>(bytes: Box<[u8]>) -> Box<T> {
    let allocation = Layout::for_value::<[u8]>(&bytes);
    let raw: *mut [u8] = Box::into_raw(bytes);
    let data: *mut u8 = raw.cast::<u8>();
    // SAFETY: `raw` is a live allocation of initialised bytes, which the
    // caller guarantees to be the bytes of a valid `T`. The reference is used
    // only until the box is made below.
    let view: &T = unsafe { T::from_bytes_unchecked(&*raw) };
    let view_ptr: *const T = view;
    if Layout::for_value(view) != allocation || view_ptr.cast::<u8>() != data.cast_const() {
        // SAFETY: `raw` came from `Box::into_raw` and is freed only here.
        drop(unsafe { Box::from_raw(raw) });
        panic!("VarULE::from_bytes_unchecked broke its contract: it must return the given bytes");
    }
    let owned: *mut T = with_data_pointer(view_ptr.cast_mut(), data);
    // SAFETY: `owned` points at the allocation of the `Box<[u8]>` (with the
    // address and provenance of `data`) and holds a valid `T` whose layout is
    // the allocation's layout (checked above). Ownership passes from `raw` to
    // the new box; `raw` is not used again.
    unsafe { Box::from_raw(owned) }
}

/// Returns `ptr` with its data pointer replaced by `data`, which has the same
/// address: the result keeps the metadata of `ptr` (a slice length, for the
/// types of this crate) and takes the provenance of `data`.
///
/// `ptr` in `box_from_valid_bytes` comes from a shared reference, which may not be used to
/// free the allocation; `data` comes from `Box::into_raw`, which may. Stable
/// Rust has no API for combining the metadata of one pointer with the
/// provenance of another (`ptr::from_raw_parts` is unstable), so the data
/// pointer is written in place. Every pointer, thin or wide, stores its data
/// pointer as its first word; this is checked before the write, so a layout
/// that broke it would panic instead of producing a wrong pointer.
fn with_data_pointer<T: ?Sized>(ptr: *mut T, data: *mut u8) -> *mut T {
    let mut result = ptr;
    let first_word = core::ptr::addr_of_mut!(result).cast::<*mut u8>();
    // SAFETY: any pointer is at least one word long (the data pointer), and a
    // local variable is aligned for its type, which is at least as aligned as
    // a thin pointer. Reading the word as a pointer is defined for any bits.
    let stored = unsafe { first_word.read() };
    assert!(
        stored == data,
        "the data pointer must be the first word of a pointer"
    );
    // SAFETY: as above; this overwrites the data pointer with one of the same
    // address and better provenance, keeping the metadata.
    unsafe { first_word.write(data) };
    result
}

// SAFETY: `str` has alignment 1 and no padding; `validate_bytes` accepts
// exactly the valid UTF-8 strings, and `from_bytes_unchecked` returns a `str`
// over the same bytes (metadata = byte count).
unsafe impl VarULE for str {
    #[inline]
    fn validate_bytes(bytes: &[u8]) -> Result<(), UleError> {
        if crate::utf8::is_valid_utf8(bytes) {
            Ok(())
        } else {
            Err(UleError::parse::<str>())
        }
    }

    #[inline]
    unsafe fn from_bytes_unchecked(bytes: &[u8]) -> &Self {
        // SAFETY: the caller guarantees that `bytes` is valid UTF-8.
        unsafe { core::str::from_utf8_unchecked(bytes) }
    }

    #[inline]
    fn to_boxed(&self) -> Box<Self> {
        Box::from(self)
    }
}

/// A slice of `T` is encoded as its elements' bytes, back to back.
///
/// The byte length must be a multiple of `size_of::<T>()`. For a zero-sized
/// `T`, whose values have no bytes, only the empty byte string is valid and it
/// parses as the empty slice: the bytes of a non-empty slice of a zero-sized
/// type do not say how many elements it had. [`VarULE::to_boxed`] copies the
/// slice itself and so keeps the length in every case.
// SAFETY: `T: ULE` has alignment 1 and no padding, so neither has `[T]`;
// `T::validate_bytes` checks the length and every element (a zero-sized `T` is
// checked here, accepting only empty input), and `from_bytes_unchecked`
// returns a slice over the same bytes whose length is the element count.
unsafe impl<T: ULE> VarULE for [T] {
    #[inline]
    fn validate_bytes(bytes: &[u8]) -> Result<(), UleError> {
        if mem::size_of::<T>() == 0 && !bytes.is_empty() {
            return Err(UleError::length::<[T]>(bytes.len()));
        }
        T::validate_bytes(bytes)
    }

    #[inline]
    unsafe fn from_bytes_unchecked(bytes: &[u8]) -> &Self {
        // SAFETY: the caller guarantees that `bytes` is valid for `[T]`, which
        // is the same condition as for `T::slice_from_bytes_unchecked`.
        unsafe { T::slice_from_bytes_unchecked(bytes) }
    }

    #[inline]
    fn to_boxed(&self) -> Box<Self> {
        Box::from(self)
    }
}
