//! `QuorVec`, a borrowed-or-owned vector of values stored in their unaligned
//! form.

use alloc::borrow::Cow;
use alloc::vec::Vec;
use core::fmt;
use core::ops::Deref;

use crate::slice::QuorSlice;
use crate::ule::{AsULE, UleError, ULE};

/// A vector of `T` values stored as their unaligned forms `T::ULE`.
///
/// It either borrows its values from a buffer (`&'a [T::ULE]`, for example
/// bytes read in place with [`QuorVec::parse_bytes`]) or owns them
/// (`Vec<T::ULE>`). Mutation ([`QuorVec::push`]) copies borrowed values into
/// an owned vector first.
///
/// It dereferences to [`QuorSlice<T>`], which provides the read methods
/// (`len`, `is_empty`, `get`, `iter`, `as_ule_slice`, `as_bytes`, ...) and
/// documents the byte format.
///
/// ```
/// use quorvec::QuorVec;
///
/// let mut vec = QuorVec::<u16>::from_slice(&[1, 0x0102]);
/// assert_eq!(vec.as_bytes(), [0x01, 0x00, 0x02, 0x01]);
///
/// // Borrowed from validated bytes, without copying ...
/// let bytes = vec.as_bytes().to_vec();
/// let mut parsed = QuorVec::<u16>::parse_bytes(&bytes).unwrap();
/// assert!(!parsed.is_owned());
/// assert_eq!(parsed, vec);
///
/// // ... and copied into an owned vector when changed.
/// parsed.push(7);
/// vec.push(7);
/// assert!(parsed.is_owned());
/// assert_eq!(parsed.iter().collect::<Vec<u16>>(), [1, 0x0102, 7]);
/// assert_eq!(parsed, vec);
/// ```
pub struct QuorVec<'a, T: AsULE> {
    values: Cow<'a, [T::ULE]>,
}

impl<'a, T: AsULE> QuorVec<'a, T> {
    /// An empty vector. It does not allocate.
    #[inline]
    pub const fn new() -> Self {
        QuorVec {
            values: Cow::Borrowed(&[]),
        }
    }

    /// An owned vector of the values of `values`, in order.
    pub fn from_values(values: impl IntoIterator<Item = T>) -> Self {
        Self::from_ule_vec(values.into_iter().map(T::to_unaligned).collect())
    }

    /// An owned vector of copies of the values of `slice`.
    pub fn from_slice(slice: &[T]) -> Self
    where
        T: Copy,
    {
        Self::from_values(slice.iter().copied())
    }

    /// A vector that borrows `slice` of unaligned values.
    #[inline]
    pub const fn from_ule_slice(slice: &'a [T::ULE]) -> Self {
        QuorVec {
            values: Cow::Borrowed(slice),
        }
    }

    /// A vector that owns `vec` of unaligned values.
    #[inline]
    pub fn from_ule_vec(vec: Vec<T::ULE>) -> Self {
        QuorVec {
            values: Cow::Owned(vec),
        }
    }

    /// Validates `bytes` as a sequence of `T::ULE` values and returns a
    /// vector that borrows them, without copying.
    #[inline]
    pub fn parse_bytes(bytes: &'a [u8]) -> Result<Self, UleError> {
        T::ULE::parse_bytes_to_slice(bytes).map(Self::from_ule_slice)
    }

    /// The values as a [`QuorSlice`].
    #[inline]
    pub fn as_slice(&self) -> &QuorSlice<T> {
        QuorSlice::from_ule_slice(&self.values)
    }

    /// Whether the vector owns its values (rather than borrowing them).
    #[inline]
    pub fn is_owned(&self) -> bool {
        matches!(self.values, Cow::Owned(_))
    }

    /// Appends `value`, first copying borrowed values into an owned vector.
    pub fn push(&mut self, value: T) {
        self.values.to_mut().push(value.to_unaligned());
    }

    /// A vector that owns its values, copying them if they are borrowed.
    pub fn into_owned(self) -> QuorVec<'static, T> {
        QuorVec::from_ule_vec(self.values.into_owned())
    }
}

impl<T: AsULE> Deref for QuorVec<'_, T> {
    type Target = QuorSlice<T>;

    #[inline]
    fn deref(&self) -> &QuorSlice<T> {
        self.as_slice()
    }
}

impl<T: AsULE> Default for QuorVec<'_, T> {
    fn default() -> Self {
        Self::new()
    }
}

impl<T: AsULE> Clone for QuorVec<'_, T> {
    /// Copies the vector; a borrowed vector stays borrowed.
    fn clone(&self) -> Self {
        QuorVec {
            values: self.values.clone(),
        }
    }
}

impl<T: AsULE> FromIterator<T> for QuorVec<'_, T> {
    fn from_iter<I: IntoIterator<Item = T>>(iter: I) -> Self {
        Self::from_values(iter)
    }
}

impl<'a, T: AsULE> From<&'a QuorSlice<T>> for QuorVec<'a, T> {
    /// A vector that borrows the values of `slice`.
    fn from(slice: &'a QuorSlice<T>) -> Self {
        Self::from_ule_slice(slice.as_ule_slice())
    }
}

impl<T: AsULE + fmt::Debug> fmt::Debug for QuorVec<'_, T> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        fmt::Debug::fmt(self.as_slice(), f)
    }
}

impl<T: AsULE + PartialEq> PartialEq for QuorVec<'_, T> {
    fn eq(&self, other: &Self) -> bool {
        self.as_slice() == other.as_slice()
    }
}

impl<T: AsULE + Eq> Eq for QuorVec<'_, T> {}

impl<T: AsULE + PartialOrd> PartialOrd for QuorVec<'_, T> {
    fn partial_cmp(&self, other: &Self) -> Option<core::cmp::Ordering> {
        self.as_slice().partial_cmp(other.as_slice())
    }
}

impl<T: AsULE + Ord> Ord for QuorVec<'_, T> {
    fn cmp(&self, other: &Self) -> core::cmp::Ordering {
        self.as_slice().cmp(other.as_slice())
    }
}

impl<T: AsULE + core::hash::Hash> core::hash::Hash for QuorVec<'_, T> {
    fn hash<H: core::hash::Hasher>(&self, state: &mut H) {
        self.as_slice().hash(state);
    }
}
