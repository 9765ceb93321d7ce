//! `VarQuorSlice`, an unsized slice of variable-size values in one byte
//! buffer.

use alloc::vec::Vec;
use core::any::TypeId;
use core::cmp::Ordering;
use core::fmt;
use core::hash::{Hash, Hasher};
use core::marker::PhantomData;

use crate::index::{
    ends_at_char_boundaries, last_of_ends_in_order, read_index, read_index_unchecked,
    too_large_for_format, write_index, Index16, VarQuorVecFormat,
};
use crate::ule::{EncodeAsVarULE, UleError, VarULE};
use crate::utf8::Text;

/// A slice of variable-size values `T` (strings, slices, `make_varule`
/// companions, ...), stored back to back in one byte buffer behind an index.
///
/// This is an unsized type, used behind a reference (`&VarQuorSlice<T>`) or a
/// box, and the borrowed form of a [`VarQuorVec<T>`](crate::VarQuorVec). A
/// buffer is validated once ([`VarQuorSlice::parse_bytes`]); afterwards every
/// element is read in place, in constant time, without further checks.
///
/// # Byte format
///
/// With `W` the index width of the format `F` (2 bytes for [`Index16`], 4 for
/// [`Index32`](crate::vecs::Index32)), and every index a `W`-byte
/// little-endian unsigned integer:
///
/// - the empty slice is the empty byte string;
/// - a slice of `n >= 1` elements is the index `n`, then `n` indices `end_0`,
///   ..., `end_(n-1)`, then the data: the encodings of the elements, back to
///   back. Element `i` is the data from `end_(i-1)` (0 for the first element)
///   up to `end_i`, positions counted from the start of the data.
///
/// A buffer is valid exactly when it has this shape, the ends do not
/// decrease, the last end is the length of the data, and every element is
/// valid for `T`. So there is exactly one encoding of every sequence of
/// elements (a count of 0 is not allowed), and two slices have equal bytes
/// exactly when their elements are equal. A format can index at most
/// `F::MAX_INDEX` elements and bytes of data; encoding more panics.
///
/// ```
/// use quorvec::VarQuorSlice;
///
/// let bytes = [2, 0, 3, 0, 5, 0, b'd', b'r', b'y', b'w', b'e'];
/// let slice = VarQuorSlice::<str>::parse_bytes(&bytes).unwrap();
/// assert_eq!(slice.get(0), Some("dry"));
/// assert_eq!(slice.get(1), Some("we"));
/// assert!(VarQuorSlice::<str>::parse_bytes(&bytes[..10]).is_err());
/// ```
#[repr(transparent)]
pub struct VarQuorSlice<T: VarULE + ?Sized, F: VarQuorVecFormat = Index16> {
    element: PhantomData<T>,
    format: PhantomData<F>,
    bytes: [u8],
}

impl<T: VarULE + ?Sized, F: VarQuorVecFormat> VarQuorSlice<T, F> {
    /// The empty slice.
    #[inline]
    pub const fn new_empty() -> &'static Self {
        let empty: &'static [u8] = &[];
        // SAFETY: the empty byte string is the valid encoding of the empty
        // slice, and `Self` is `#[repr(transparent)]` over `[u8]` (its other
        // fields are zero-sized with alignment 1), so the cast keeps the
        // address and the byte length as metadata.
        unsafe { &*(empty as *const [u8] as *const Self) }
    }

    /// Validates `bytes` as a slice of `T` values in the byte format of this
    /// type and views them as a `VarQuorSlice`, without copying.
    ///
    /// Every byte string that is not exactly such a slice (truncated, indices
    /// out of order or out of bounds, an invalid element, trailing bytes) is
    /// an error.
    #[inline]
    pub fn parse_bytes(bytes: &[u8]) -> Result<&Self, UleError> {
        <Self as VarULE>::parse_bytes(bytes)
    }

    /// The number of elements.
    #[inline]
    pub fn len(&self) -> usize {
        if self.bytes.is_empty() {
            0
        } else {
            // SAFETY: a non-empty valid buffer starts with its count.
            unsafe { read_index_unchecked::<F>(&self.bytes, 0) }
        }
    }

    /// Whether there are no elements.
    #[inline]
    pub fn is_empty(&self) -> bool {
        self.bytes.is_empty()
    }

    /// The element at `index`, or `None` when `index` is out of range.
    #[inline]
    pub fn get(&self, index: usize) -> Option<&T> {
        if index < self.len() {
            // SAFETY: just checked.
            Some(unsafe { self.get_unchecked(index) })
        } else {
            None
        }
    }

    /// The element at `index`, without a bounds check.
    ///
    /// # Safety
    ///
    /// `index < self.len()`.
    #[inline]
    pub unsafe fn get_unchecked(&self, index: usize) -> &T {
        let bytes = &self.bytes;
        debug_assert!(index < self.len());
        // SAFETY: `self` is valid (it was made from validated bytes or by
        // this crate's encoder), so it holds `len + 1` indices followed by the
        // data; `index < len` means that the indices at positions `index` and
        // `index + 1` exist, that `start <= end <= data length`, and that the
        // bytes in between are a valid `T`.
        unsafe {
            let len = read_index_unchecked::<F>(bytes, 0);
            let header = (len + 1) * F::INDEX_WIDTH;
            let start = if index == 0 {
                0
            } else {
                read_index_unchecked::<F>(bytes, index)
            };
            let end = read_index_unchecked::<F>(bytes, index + 1);
            let element = bytes.get_unchecked(header + start..header + end);
            T::from_bytes_unchecked(element)
        }
    }

    /// The first element, or `None` when the slice is empty.
    #[inline]
    pub fn first(&self) -> Option<&T> {
        self.get(0)
    }

    /// The last element, or `None` when the slice is empty.
    #[inline]
    pub fn last(&self) -> Option<&T> {
        self.len().checked_sub(1).and_then(|last| self.get(last))
    }

    /// An iterator over the elements, in order.
    #[inline]
    pub fn iter(&self) -> VarQuorSliceIter<'_, T, F> {
        VarQuorSliceIter::new(self)
    }

    /// The elements, collected into a `Vec` of references.
    pub fn to_vec(&self) -> Vec<&T> {
        self.iter().collect()
    }

    /// The bytes of the slice, in the byte format of this type.
    #[inline]
    pub fn as_bytes(&self) -> &[u8] {
        &self.bytes
    }
}

/// The length of the encoding of `elements` as a `VarQuorSlice<T, F>`.
///
/// Panics when `F` cannot index the elements or the length overflows.
pub(crate) fn encoded_len<T, F, A>(elements: &[A]) -> usize
where
    T: VarULE + ?Sized,
    F: VarQuorVecFormat,
    A: EncodeAsVarULE<T>,
{
    if elements.is_empty() {
        return 0;
    }
    let header = header_len::<F>(elements.len());
    let data = elements
        .iter()
        .try_fold(0usize, |total, element| {
            total.checked_add(element.encode_var_ule_len())
        })
        .unwrap_or_else(|| panic!("the encoded length of a VarQuorSlice overflows usize"));
    if data > F::MAX_INDEX {
        too_large_for_format::<F>("bytes of element data", data);
    }
    header
        .checked_add(data)
        .unwrap_or_else(|| panic!("the encoded length of a VarQuorSlice overflows usize"))
}

/// The length of the count and the ends of `len` elements; panics when `F`
/// cannot index `len` elements.
fn header_len<F: VarQuorVecFormat>(len: usize) -> usize {
    if len > F::MAX_INDEX {
        too_large_for_format::<F>("elements", len);
    }
    // Both steps can overflow on a 32-bit target, where `Index32` indexes up
    // to `usize::MAX` (a slice of zero-sized values can be that long).
    len.checked_add(1)
        .and_then(|count| count.checked_mul(F::INDEX_WIDTH))
        .unwrap_or_else(|| panic!("the encoded length of a VarQuorSlice overflows usize"))
}

/// Writes the encoding of `elements` as a `VarQuorSlice<T, F>` into `dst`,
/// which must be exactly [`encoded_len`] bytes long.
pub(crate) fn write_encoded<T, F, A>(elements: &[A], dst: &mut [u8])
where
    T: VarULE + ?Sized,
    F: VarQuorVecFormat,
    A: EncodeAsVarULE<T>,
{
    const WRONG_LENGTH: &str =
        "the output of encode_var_ule_write must be exactly encode_var_ule_len bytes long";
    if elements.is_empty() {
        assert!(dst.is_empty(), "{WRONG_LENGTH}");
        return;
    }
    let header = header_len::<F>(elements.len());
    assert!(dst.len() >= header, "{WRONG_LENGTH}");
    let (index, data) = dst.split_at_mut(header);
    write_index::<F>(index, 0, elements.len());
    let mut end = 0usize;
    for (i, element) in elements.iter().enumerate() {
        let start = end;
        end = start
            .checked_add(element.encode_var_ule_len())
            .filter(|&end| end <= data.len())
            .unwrap_or_else(|| panic!("{WRONG_LENGTH}"));
        if end > F::MAX_INDEX {
            too_large_for_format::<F>("bytes of element data", end);
        }
        write_index::<F>(index, i + 1, end);
        element.encode_var_ule_write(&mut data[start..end]);
    }
    assert!(end == data.len(), "{WRONG_LENGTH}");
}

/// The error of a buffer of elements `T` whose `ends` are out of order or do
/// not end at the end of the data: an element before the first end out of
/// place may be invalid, and its error comes first, as element by element.
#[cold]
fn first_error<T: VarULE + ?Sized, F: VarQuorVecFormat>(ends: &[u8], data: &[u8]) -> UleError {
    let mut start = 0;
    for end in ends.chunks_exact(F::INDEX_WIDTH) {
        let end = read_index::<F>(end, 0).unwrap_or(usize::MAX);
        let Some(element) = data.get(start..end) else {
            return UleError::parse::<VarQuorSlice<T, F>>();
        };
        if let Err(error) = T::validate_bytes(element) {
            return error;
        }
        start = end;
    }
    UleError::parse::<VarQuorSlice<T, F>>()
}

// SAFETY: `VarQuorSlice<T, F>` is `#[repr(transparent)]` over `[u8]`, so it
// has alignment 1, no padding and no interior mutability. `validate_bytes`
// accepts exactly the buffers of the byte format documented on the type, in
// which every element range lies within the buffer and holds a valid `T`, as
// the unchecked reads of `get_unchecked` require. `from_bytes_unchecked`
// returns a view of the same bytes whose metadata is the byte count. Equality
// is element-wise, and with one encoding per sequence of elements that is byte
// equality when it is for `T`.
unsafe impl<T: VarULE + ?Sized, F: VarQuorVecFormat> VarULE for VarQuorSlice<T, F> {
    fn validate_bytes(bytes: &[u8]) -> Result<(), UleError> {
        if bytes.is_empty() {
            return Ok(());
        }
        let Some(len) = read_index::<F>(bytes, 0) else {
            return Err(UleError::length::<Self>(bytes.len()));
        };
        let header = len
            .checked_add(1)
            .and_then(|count| count.checked_mul(F::INDEX_WIDTH))
            .filter(|&header| len != 0 && header <= bytes.len())
            .ok_or_else(UleError::parse::<Self>)?;
        let (index, data) = bytes.split_at(header);
        let ends = &index[F::INDEX_WIDTH..];
        if TypeId::of::<T>() == TypeId::of::<str>() {
            // Valid UTF-8 pieces concatenate to valid UTF-8, and a valid UTF-8
            // string cut at character boundaries gives valid pieces: one pass
            // over all the data is the same check as one per element, without
            // the cost of a call per (usually short) string. In ASCII, every
            // position is a boundary.
            let text = crate::utf8::classify(data);
            if text == Text::Invalid {
                return Err(UleError::parse::<str>());
            }
            let in_order = last_of_ends_in_order::<F>(ends) == Some(data.len());
            let at_boundaries = text == Text::Ascii || ends_at_char_boundaries::<F>(ends, data);
            return if in_order & at_boundaries {
                Ok(())
            } else {
                Err(UleError::parse::<Self>())
            };
        }
        // The ends first, all in one pass; only when they fail is the error
        // looked for element by element, as an invalid element before the
        // first end out of place is the error to report.
        if last_of_ends_in_order::<F>(ends) != Some(data.len()) {
            return Err(first_error::<T, F>(ends, data));
        }
        let mut start = 0;
        for end in ends.chunks_exact(F::INDEX_WIDTH) {
            let end = read_index::<F>(end, 0).unwrap_or(usize::MAX);
            let element = data.get(start..end).ok_or_else(UleError::parse::<Self>)?;
            T::validate_bytes(element)?;
            start = end;
        }
        Ok(())
    }

    #[inline]
    unsafe fn from_bytes_unchecked(bytes: &[u8]) -> &Self {
        // SAFETY: `Self` is `#[repr(transparent)]` over `[u8]`, so the cast
        // keeps the address and the byte length as metadata; the caller
        // guarantees that the bytes are valid.
        unsafe { &*(core::ptr::from_ref(bytes) as *const Self) }
    }
}

impl<T: VarULE + ?Sized, F: VarQuorVecFormat> Default for &VarQuorSlice<T, F> {
    fn default() -> Self {
        VarQuorSlice::new_empty()
    }
}

impl<T: VarULE + ?Sized + fmt::Debug, F: VarQuorVecFormat> fmt::Debug for VarQuorSlice<T, F> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_list().entries(self.iter()).finish()
    }
}

impl<T: VarULE + ?Sized + PartialEq, F: VarQuorVecFormat> PartialEq for VarQuorSlice<T, F> {
    fn eq(&self, other: &Self) -> bool {
        self.len() == other.len() && self.iter().eq(other.iter())
    }
}

impl<T: VarULE + ?Sized + Eq, F: VarQuorVecFormat> Eq for VarQuorSlice<T, F> {}

impl<T: VarULE + ?Sized + PartialOrd, F: VarQuorVecFormat> PartialOrd for VarQuorSlice<T, F> {
    fn partial_cmp(&self, other: &Self) -> Option<Ordering> {
        self.iter().partial_cmp(other.iter())
    }
}

impl<T: VarULE + ?Sized + Ord, F: VarQuorVecFormat> Ord for VarQuorSlice<T, F> {
    fn cmp(&self, other: &Self) -> Ordering {
        self.iter().cmp(other.iter())
    }
}

impl<T: VarULE + ?Sized + Hash, F: VarQuorVecFormat> Hash for VarQuorSlice<T, F> {
    /// Hashes the length and then each element in turn.
    fn hash<H: Hasher>(&self, state: &mut H) {
        state.write_usize(self.len());
        for element in self.iter() {
            element.hash(state);
        }
    }
}

/// An iterator over the elements of a [`VarQuorSlice`], made by
/// [`VarQuorSlice::iter`].
///
/// It goes both ways and knows its length.
///
/// ```
/// use quorvec::VarQuorVec;
///
/// let vec = VarQuorVec::<str>::from(&["a", "bc", "def"][..]);
/// let mut iter = vec.iter();
/// assert_eq!(iter.len(), 3);
/// assert_eq!(iter.next_back(), Some("def"));
/// assert_eq!(iter.collect::<Vec<_>>(), ["a", "bc"]);
/// ```
pub struct VarQuorSliceIter<'a, T: VarULE + ?Sized, F: VarQuorVecFormat> {
    slice: &'a VarQuorSlice<T, F>,
    front: usize,
    back: usize,
    marker: PhantomData<&'a T>,
}

impl<'a, T: VarULE + ?Sized, F: VarQuorVecFormat> VarQuorSliceIter<'a, T, F> {
    pub(crate) fn new(slice: &'a VarQuorSlice<T, F>) -> Self {
        VarQuorSliceIter {
            slice,
            front: 0,
            back: slice.len(),
            marker: PhantomData,
        }
    }
}

impl<'a, T: VarULE + ?Sized, F: VarQuorVecFormat> Iterator for VarQuorSliceIter<'a, T, F> {
    type Item = &'a T;

    #[inline]
    fn next(&mut self) -> Option<&'a T> {
        if self.front == self.back {
            return None;
        }
        // SAFETY: `front < back <= len`.
        let item = unsafe { self.slice.get_unchecked(self.front) };
        self.front += 1;
        Some(item)
    }

    #[inline]
    fn size_hint(&self) -> (usize, Option<usize>) {
        let len = self.back - self.front;
        (len, Some(len))
    }
}

impl<'a, T: VarULE + ?Sized, F: VarQuorVecFormat> DoubleEndedIterator
    for VarQuorSliceIter<'a, T, F>
{
    #[inline]
    fn next_back(&mut self) -> Option<&'a T> {
        if self.front == self.back {
            return None;
        }
        self.back -= 1;
        // SAFETY: `front <= back < len`.
        Some(unsafe { self.slice.get_unchecked(self.back) })
    }
}

impl<T: VarULE + ?Sized, F: VarQuorVecFormat> ExactSizeIterator for VarQuorSliceIter<'_, T, F> {}

impl<T: VarULE + ?Sized, F: VarQuorVecFormat> core::iter::FusedIterator
    for VarQuorSliceIter<'_, T, F>
{
}

impl<T: VarULE + ?Sized, F: VarQuorVecFormat> Clone for VarQuorSliceIter<'_, T, F> {
    fn clone(&self) -> Self {
        VarQuorSliceIter { ..*self }
    }
}

impl<T: VarULE + ?Sized + fmt::Debug, F: VarQuorVecFormat> fmt::Debug
    for VarQuorSliceIter<'_, T, F>
{
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_list().entries(self.clone()).finish()
    }
}

#[cfg(test)]
mod tests {
    use crate::index::IndexUsize;
    use crate::ule::EncodeAsVarULE;
    use crate::VarQuorVec;

    /// A zero-sized value that encodes as the empty string, so that a slice
    /// can hold as many of them as a `usize` counts.
    #[derive(Copy, Clone)]
    struct Empty;

    // SAFETY: the empty string is valid UTF-8.
    unsafe impl EncodeAsVarULE<str> for Empty {
        fn encode_var_ule_as_slices<R>(&self, cb: impl FnOnce(&[&[u8]]) -> R) -> R {
            cb(&[])
        }
    }

    #[test]
    #[should_panic(expected = "the encoded length of a VarQuorSlice overflows usize")]
    fn a_count_at_the_largest_index_does_not_wrap_the_header_length() {
        let elements = [Empty; usize::MAX];
        let _ = VarQuorVec::<str, IndexUsize>::from(&elements[..]);
    }
}
