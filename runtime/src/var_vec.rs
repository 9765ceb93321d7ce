//! `VarQuorVec`, a borrowed-or-owned vector of variable-size values.

use alloc::boxed::Box;
use alloc::vec::Vec;
use core::cmp::Ordering;
use core::fmt;
use core::hash::{Hash, Hasher};
use core::ops::Deref;

use crate::index::{Index16, VarQuorVecFormat};
use crate::ule::{encode_varule_to_box, EncodeAsVarULE, UleError, VarULE};
use crate::var_cow::VarQuorCow;
use crate::var_slice::VarQuorSlice;

/// A vector of variable-size values `T` in one byte buffer, which it either
/// borrows (for example bytes read in place with [`VarQuorVec::parse_bytes`])
/// or owns.
///
/// It dereferences to [`VarQuorSlice<T, F>`], which provides the read methods
/// (`len`, `is_empty`, `get`, `iter`, `as_bytes`, ...) and documents the byte
/// format. `F` is the index format ([`Index16`] by default).
///
/// ```
/// use quorvec::VarQuorVec;
///
/// let vec = VarQuorVec::<str>::from(&["dry", "wet"][..]);
/// assert_eq!(vec.get(1), Some("wet"));
///
/// let parsed = VarQuorVec::<str>::parse_bytes(vec.as_bytes()).unwrap();
/// assert!(!parsed.is_owned());
/// assert_eq!(parsed, vec);
/// ```
pub struct VarQuorVec<'a, T: VarULE + ?Sized, F: VarQuorVecFormat = Index16> {
    slice: VarQuorCow<'a, VarQuorSlice<T, F>>,
}

impl<'a, T: VarULE + ?Sized, F: VarQuorVecFormat> VarQuorVec<'a, T, F> {
    /// An empty vector. It does not allocate.
    #[inline]
    pub const fn new() -> Self {
        VarQuorVec {
            slice: VarQuorCow::new_borrowed(VarQuorSlice::new_empty()),
        }
    }

    /// Validates `bytes` as a [`VarQuorSlice<T, F>`] and returns a vector that
    /// borrows them, without copying.
    pub fn parse_bytes(bytes: &'a [u8]) -> Result<Self, UleError> {
        VarQuorSlice::parse_bytes(bytes).map(Self::from)
    }

    /// The elements as a [`VarQuorSlice`].
    #[inline]
    pub fn as_slice(&self) -> &VarQuorSlice<T, F> {
        &self.slice
    }

    /// Whether the vector owns its buffer (rather than borrowing it).
    #[inline]
    pub fn is_owned(&self) -> bool {
        self.slice.is_owned()
    }

    /// A vector that owns its buffer, copying it if it is borrowed.
    pub fn into_owned(self) -> VarQuorVec<'static, T, F> {
        VarQuorVec {
            slice: self.slice.into_owned(),
        }
    }

    /// The buffer as a box, copying it if it is borrowed.
    pub fn into_boxed_slice(self) -> Box<VarQuorSlice<T, F>> {
        self.slice.into_box()
    }
}

impl<T: VarULE + ?Sized, F: VarQuorVecFormat> Deref for VarQuorVec<'_, T, F> {
    type Target = VarQuorSlice<T, F>;

    #[inline]
    fn deref(&self) -> &VarQuorSlice<T, F> {
        self.as_slice()
    }
}

impl<T: VarULE + ?Sized, F: VarQuorVecFormat> AsRef<VarQuorSlice<T, F>> for VarQuorVec<'_, T, F> {
    #[inline]
    fn as_ref(&self) -> &VarQuorSlice<T, F> {
        self.as_slice()
    }
}

impl<T: VarULE + ?Sized, F: VarQuorVecFormat, A: EncodeAsVarULE<T>> From<&[A]>
    for VarQuorVec<'_, T, F>
{
    /// An owned vector of the encodings of `elements` (for example `&str`s
    /// or `String`s for `T = str`, or `make_varule` values for their
    /// companion type).
    ///
    /// # Panics
    ///
    /// When the index format `F` cannot index the elements (see
    /// [`crate::vecs`]).
    fn from(elements: &[A]) -> Self {
        let boxed: Box<VarQuorSlice<T, F>> = encode_varule_to_box(elements);
        Self::from(boxed)
    }
}

impl<T: VarULE + ?Sized, F: VarQuorVecFormat, A: EncodeAsVarULE<T>> From<&Vec<A>>
    for VarQuorVec<'_, T, F>
{
    /// An owned vector of the encodings of `elements`, as for a slice.
    fn from(elements: &Vec<A>) -> Self {
        Self::from(&elements[..])
    }
}

impl<T: VarULE + ?Sized, F: VarQuorVecFormat, A: EncodeAsVarULE<T>, const N: usize> From<&[A; N]>
    for VarQuorVec<'_, T, F>
{
    /// An owned vector of the encodings of `elements`, as for a slice.
    fn from(elements: &[A; N]) -> Self {
        Self::from(&elements[..])
    }
}

impl<T: VarULE + ?Sized, F: VarQuorVecFormat, A: EncodeAsVarULE<T>> FromIterator<A>
    for VarQuorVec<'_, T, F>
{
    /// An owned vector of the encodings of the elements, in order.
    fn from_iter<I: IntoIterator<Item = A>>(iter: I) -> Self {
        let elements: Vec<A> = iter.into_iter().collect();
        Self::from(&elements[..])
    }
}

impl<'a, T: VarULE + ?Sized, F: VarQuorVecFormat> From<&'a VarQuorSlice<T, F>>
    for VarQuorVec<'a, T, F>
{
    /// A vector that borrows `slice`.
    #[inline]
    fn from(slice: &'a VarQuorSlice<T, F>) -> Self {
        VarQuorVec {
            slice: VarQuorCow::new_borrowed(slice),
        }
    }
}

impl<T: VarULE + ?Sized, F: VarQuorVecFormat> From<Box<VarQuorSlice<T, F>>>
    for VarQuorVec<'_, T, F>
{
    /// A vector that owns `slice`.
    #[inline]
    fn from(slice: Box<VarQuorSlice<T, F>>) -> Self {
        VarQuorVec {
            slice: VarQuorCow::new_owned(slice),
        }
    }
}

impl<T: VarULE + ?Sized, F: VarQuorVecFormat> Default for VarQuorVec<'_, T, F> {
    fn default() -> Self {
        Self::new()
    }
}

impl<T: VarULE + ?Sized, F: VarQuorVecFormat> Clone for VarQuorVec<'_, T, F> {
    /// Copies the vector; a borrowed vector stays borrowed.
    fn clone(&self) -> Self {
        VarQuorVec {
            slice: self.slice.clone(),
        }
    }
}

impl<T: VarULE + ?Sized + fmt::Debug, F: VarQuorVecFormat> fmt::Debug for VarQuorVec<'_, T, F> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        fmt::Debug::fmt(self.as_slice(), f)
    }
}

impl<'b, T: VarULE + ?Sized + PartialEq, F: VarQuorVecFormat> PartialEq<VarQuorVec<'b, T, F>>
    for VarQuorVec<'_, T, F>
{
    fn eq(&self, other: &VarQuorVec<'b, T, F>) -> bool {
        self.as_slice() == other.as_slice()
    }
}

impl<T: VarULE + ?Sized + Eq, F: VarQuorVecFormat> Eq for VarQuorVec<'_, T, F> {}

impl<'b, T: VarULE + ?Sized + PartialOrd, F: VarQuorVecFormat> PartialOrd<VarQuorVec<'b, T, F>>
    for VarQuorVec<'_, T, F>
{
    fn partial_cmp(&self, other: &VarQuorVec<'b, T, F>) -> Option<Ordering> {
        self.as_slice().partial_cmp(other.as_slice())
    }
}

impl<T: VarULE + ?Sized + Ord, F: VarQuorVecFormat> Ord for VarQuorVec<'_, T, F> {
    fn cmp(&self, other: &Self) -> Ordering {
        self.as_slice().cmp(other.as_slice())
    }
}

impl<T: VarULE + ?Sized + Hash, F: VarQuorVecFormat> Hash for VarQuorVec<'_, T, F> {
    fn hash<H: Hasher>(&self, state: &mut H) {
        self.as_slice().hash(state);
    }
}

impl<'a, T: VarULE + ?Sized, F: VarQuorVecFormat> IntoIterator for &'a VarQuorVec<'_, T, F> {
    type Item = &'a T;
    type IntoIter = crate::var_slice::VarQuorSliceIter<'a, T, F>;

    fn into_iter(self) -> Self::IntoIter {
        self.iter()
    }
}
