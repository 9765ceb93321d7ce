//! `QuorSlice`, an unsized slice of values stored in their unaligned form.

use alloc::boxed::Box;
use alloc::vec::Vec;
use core::fmt;
use core::marker::PhantomData;

use crate::ule::{AsULE, UleError, VarULE, ULE};

/// A slice of `T` values stored as their unaligned forms `T::ULE`.
///
/// This is an unsized type, used behind a reference (`&QuorSlice<T>`) or a
/// box, and the borrowed form of a [`QuorVec<T>`](crate::QuorVec). It can be
/// read in place from any byte buffer with [`QuorSlice::parse_bytes`].
///
/// Values are read out by value (`get`, `iter`), converted with
/// [`AsULE::from_unaligned`].
///
/// # Byte format
///
/// The bytes of the `T::ULE` values, back to back, with nothing before,
/// between or after them (the empty slice is the empty byte string): for the
/// integers their little-endian bytes, for `char` its scalar value in 3
/// little-endian bytes, for `bool` one byte 0 or 1. A buffer is valid exactly
/// when its length is a multiple of the size of `T::ULE` and every value in it
/// is valid. A [`QuorVec<T>`](crate::QuorVec) has the same bytes.
///
/// ```
/// use quorvec::QuorSlice;
///
/// let bytes = [0x01, 0x00, 0x02, 0x01];
/// let slice = QuorSlice::<u16>::parse_bytes(&bytes).unwrap();
/// assert_eq!(slice.to_vec(), [1, 0x0102]);
/// assert!(QuorSlice::<u16>::parse_bytes(&bytes[..3]).is_err());
/// ```
#[repr(transparent)]
pub struct QuorSlice<T: AsULE> {
    marker: PhantomData<T>,
    ule: [T::ULE],
}

impl<T: AsULE> QuorSlice<T> {
    /// Views a slice of unaligned values as a `QuorSlice`, without copying.
    #[inline]
    pub const fn from_ule_slice(slice: &[T::ULE]) -> &Self {
        // SAFETY: `QuorSlice<T>` is `#[repr(transparent)]` over `[T::ULE]`
        // (its only other field, a `PhantomData`, has size 0 and alignment 1),
        // so it has the same layout and the same pointer metadata (the
        // element count) as `[T::ULE]`, and every `[T::ULE]` is a valid
        // `QuorSlice<T>`. The pointer cast keeps address and metadata, and the
        // lifetime is carried over unchanged.
        unsafe { &*(core::ptr::from_ref(slice) as *const Self) }
    }

    /// Validates `bytes` as a sequence of `T::ULE` values and views them as a
    /// `QuorSlice`, without copying.
    #[inline]
    pub fn parse_bytes(bytes: &[u8]) -> Result<&Self, UleError> {
        T::ULE::parse_bytes_to_slice(bytes).map(Self::from_ule_slice)
    }

    /// The number of values.
    #[inline]
    pub const fn len(&self) -> usize {
        self.ule.len()
    }

    /// Whether there are no values.
    #[inline]
    pub const fn is_empty(&self) -> bool {
        self.ule.is_empty()
    }

    /// The value at `index`, or `None` when `index` is out of range.
    #[inline]
    pub fn get(&self, index: usize) -> Option<T> {
        self.ule.get(index).copied().map(T::from_unaligned)
    }

    /// The first value, or `None` when the slice is empty.
    #[inline]
    pub fn first(&self) -> Option<T> {
        self.get(0)
    }

    /// The last value, or `None` when the slice is empty.
    #[inline]
    pub fn last(&self) -> Option<T> {
        self.ule.last().copied().map(T::from_unaligned)
    }

    /// An iterator over the values, converted from their unaligned forms.
    #[inline]
    pub fn iter(&self) -> impl DoubleEndedIterator<Item = T> + ExactSizeIterator + '_ {
        self.ule.iter().copied().map(T::from_unaligned)
    }

    /// Copies the values into a `Vec`.
    pub fn to_vec(&self) -> Vec<T> {
        self.iter().collect()
    }

    /// The unaligned values.
    #[inline]
    pub const fn as_ule_slice(&self) -> &[T::ULE] {
        &self.ule
    }

    /// The bytes of the unaligned values, back to back.
    #[inline]
    pub fn as_bytes(&self) -> &[u8] {
        T::ULE::slice_as_bytes(&self.ule)
    }
}

// SAFETY: `QuorSlice<T>` has the layout of `[T::ULE]` (see `from_ule_slice`),
// which is alignment 1 with no padding. Validation is that of `[T::ULE]`, and
// `from_bytes_unchecked` returns a view of the same bytes whose metadata is the
// element count.
unsafe impl<T: AsULE + 'static> VarULE for QuorSlice<T> {
    #[inline]
    fn validate_bytes(bytes: &[u8]) -> Result<(), UleError> {
        <[T::ULE] as VarULE>::validate_bytes(bytes)
    }

    #[inline]
    unsafe fn from_bytes_unchecked(bytes: &[u8]) -> &Self {
        // SAFETY: the caller guarantees that `bytes` is valid for `[T::ULE]`.
        Self::from_ule_slice(unsafe { <[T::ULE] as VarULE>::from_bytes_unchecked(bytes) })
    }

    /// Copies the values, as for `[T::ULE]`: copying the bytes would lose the
    /// length of a slice of a zero-sized `T::ULE`, whose bytes are empty.
    #[inline]
    fn to_boxed(&self) -> Box<Self> {
        let values: Box<[T::ULE]> = Box::from(self.as_ule_slice());
        // SAFETY: `QuorSlice<T>` has the layout and pointer metadata of
        // `[T::ULE]` (see `from_ule_slice`), so the cast pointer owns a valid
        // `QuorSlice<T>` whose layout is the one the allocation was made with.
        unsafe { Box::from_raw(Box::into_raw(values) as *mut Self) }
    }
}

impl<T: AsULE + fmt::Debug> fmt::Debug for QuorSlice<T> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_list().entries(self.iter()).finish()
    }
}

impl<T: AsULE + PartialEq> PartialEq for QuorSlice<T> {
    fn eq(&self, other: &Self) -> bool {
        self.len() == other.len() && self.iter().eq(other.iter())
    }
}

impl<T: AsULE + Eq> Eq for QuorSlice<T> {}

impl<T: AsULE> Default for &QuorSlice<T> {
    fn default() -> Self {
        QuorSlice::from_ule_slice(&[])
    }
}

impl<T: AsULE + PartialOrd> PartialOrd for QuorSlice<T> {
    fn partial_cmp(&self, other: &Self) -> Option<core::cmp::Ordering> {
        self.iter().partial_cmp(other.iter())
    }
}

impl<T: AsULE + Ord> Ord for QuorSlice<T> {
    fn cmp(&self, other: &Self) -> core::cmp::Ordering {
        self.iter().cmp(other.iter())
    }
}

impl<T: AsULE + core::hash::Hash> core::hash::Hash for QuorSlice<T> {
    /// Hashes the length and then each value in turn.
    fn hash<H: core::hash::Hasher>(&self, state: &mut H) {
        state.write_usize(self.len());
        for value in self.iter() {
            value.hash(state);
        }
    }
}
