//! The index formats and the reading and writing of their indices. This
//! module depends on nothing else in the crate; the public items are
//! re-exported by `crate::vecs`, whose documentation describes the byte
//! formats.

use alloc::format;
use alloc::string::String;
use core::fmt;

mod sealed {
    /// Keeps the set of index formats closed: the containers trust a format's
    /// width and limit when they read indices without bounds checks.
    pub trait Sealed {}
}

/// An index format: how a variable-size container stores the positions of
/// its elements.
///
/// Implemented by [`Index16`] and [`Index32`] only (the trait is sealed).
///
/// ```
/// use quorvec::vecs::{Index16, Index32, VarQuorVecFormat};
///
/// fn describe<F: VarQuorVecFormat>() -> String {
///     format!("{}: {} bytes per index, up to {}", F::NAME, F::INDEX_WIDTH, F::MAX_INDEX)
/// }
/// assert_eq!(describe::<Index16>(), "Index16: 2 bytes per index, up to 65535");
/// assert_eq!(describe::<Index32>(), "Index32: 4 bytes per index, up to 4294967295");
/// ```
pub trait VarQuorVecFormat: sealed::Sealed + Copy + fmt::Debug + 'static {
    /// The format's name, as used in panic messages.
    const NAME: &'static str;
    /// The width of one stored index, in bytes.
    const INDEX_WIDTH: usize;
    /// The largest value that one stored index can hold.
    const MAX_INDEX: usize;
}

/// The default index format: indices are 2-byte little-endian integers, so a
/// container holds at most 65 535 elements and 65 535 bytes of indexed data.
///
/// ```
/// use quorvec::vecs::Index16;
/// use quorvec::VarQuorVec;
///
/// // The default format: count and ends of two bytes each.
/// let vec = VarQuorVec::<str, Index16>::from(&["dry", "we"][..]);
/// assert_eq!(vec.as_bytes(), [2, 0, 3, 0, 5, 0, b'd', b'r', b'y', b'w', b'e']);
/// ```
#[derive(Copy, Clone, Debug, PartialEq, Eq, PartialOrd, Ord, Hash, Default)]
pub struct Index16;

/// The wide index format: indices are 4-byte little-endian integers (up to
/// 4 294 967 295 elements and bytes of indexed data).
///
/// ```
/// use quorvec::vecs::Index32;
/// use quorvec::VarQuorVec;
///
/// // 70 000 bytes of strings: more than `Index16` can index.
/// let long = "x".repeat(70_000);
/// let vec = VarQuorVec::<str, Index32>::from(&[long.as_str(), "y"][..]);
/// assert_eq!(&vec.as_bytes()[..4], [2, 0, 0, 0]);
/// let parsed = VarQuorVec::<str, Index32>::parse_bytes(vec.as_bytes()).unwrap();
/// assert_eq!(parsed.get(1), Some("y"));
/// ```
#[derive(Copy, Clone, Debug, PartialEq, Eq, PartialOrd, Ord, Hash, Default)]
pub struct Index32;

impl sealed::Sealed for Index16 {}
impl sealed::Sealed for Index32 {}

impl VarQuorVecFormat for Index16 {
    const NAME: &'static str = "Index16";
    const INDEX_WIDTH: usize = 2;
    const MAX_INDEX: usize = u16::MAX as usize;
}

impl VarQuorVecFormat for Index32 {
    const NAME: &'static str = "Index32";
    const INDEX_WIDTH: usize = 4;
    // On a 16-bit target `usize` is narrower than 32 bits, and the limit is
    // the largest `usize`.
    const MAX_INDEX: usize = if usize::BITS < 32 {
        usize::MAX
    } else {
        u32::MAX as usize
    };
}

/// A format whose largest index is the largest `usize`, as for `Index32` on a
/// 32-bit target: the tests check the length arithmetic at that limit with it.
#[cfg(test)]
#[derive(Copy, Clone, Debug)]
pub(crate) struct IndexUsize;

#[cfg(test)]
impl sealed::Sealed for IndexUsize {}

#[cfg(test)]
impl VarQuorVecFormat for IndexUsize {
    const NAME: &'static str = "IndexUsize";
    const INDEX_WIDTH: usize = core::mem::size_of::<usize>();
    const MAX_INDEX: usize = usize::MAX;
}

/// Reads the index at position `pos` (counted in indices, not bytes) of
/// `bytes`, or `None` when it lies outside `bytes`.
#[inline]
pub(crate) fn read_index<F: VarQuorVecFormat>(bytes: &[u8], pos: usize) -> Option<usize> {
    let start = pos.checked_mul(F::INDEX_WIDTH)?;
    let end = start.checked_add(F::INDEX_WIDTH)?;
    bytes.get(start..end).map(decode_index)
}

/// Reads the index at position `pos` of `bytes` without checking bounds.
///
/// # Safety
///
/// `(pos + 1) * F::INDEX_WIDTH <= bytes.len()`, without overflow.
#[inline]
pub(crate) unsafe fn read_index_unchecked<F: VarQuorVecFormat>(bytes: &[u8], pos: usize) -> usize {
    let start = pos * F::INDEX_WIDTH;
    // SAFETY: the caller guarantees that the range lies within `bytes`.
    decode_index(unsafe { bytes.get_unchecked(start..start + F::INDEX_WIDTH) })
}

/// Decodes a little-endian unsigned integer of at most `size_of::<usize>()`
/// bytes (the widths of the formats).
#[inline(always)]
fn decode_index(le: &[u8]) -> usize {
    le.iter()
        .rev()
        .fold(0usize, |value, &byte| (value << 8) | usize::from(byte))
}

/// The last of the indices in `ends` (a whole number of indices of the format
/// `F`; 0 when there are none) when they do not decrease, and `None` when
/// they do. Every one of them is then at most the last.
///
/// Every pair of neighbours is compared and the results are ORed together,
/// with no exit at the first that fails, so that the compiler compares
/// several pairs per instruction.
#[inline(always)]
pub(crate) fn last_of_ends_in_order<F: VarQuorVecFormat>(ends: &[u8]) -> Option<usize> {
    let width = F::INDEX_WIDTH;
    let Some(last_at) = ends.len().checked_sub(width) else {
        return Some(0);
    };
    // The widths as integers of their own size, so that the comparisons
    // become vector instructions. Where `usize` is narrower than an index,
    // the ends are compared as `decode_index` reads them, so that the order
    // checked is the order of the ends that are later read.
    let in_order = match width {
        2 => in_order_by(ends, width, |le| u16::from_le_bytes([le[0], le[1]])),
        4 if usize::BITS >= 32 => in_order_by(ends, width, |le| {
            u32::from_le_bytes([le[0], le[1], le[2], le[3]])
        }),
        _ => in_order_by(ends, width, decode_index),
    };
    in_order.then(|| decode_index(&ends[last_at..]))
}

/// Whether the values of the `width`-byte indices in `ends` (at least one)
/// do not decrease.
#[inline(always)]
fn in_order_by<V: PartialOrd>(ends: &[u8], width: usize, value: impl Fn(&[u8]) -> V) -> bool {
    let mut decreasing = false;
    if ends.len() <= 8 * width {
        // A few indices (a short inner slice): one after the other, without
        // the setup of the loop below.
        let mut previous = value(&ends[..width]);
        for end in ends[width..].chunks_exact(width) {
            let end = value(end);
            decreasing |= previous > end;
            previous = end;
        }
    } else {
        let before = ends[..ends.len() - width].chunks_exact(width);
        let after = ends[width..].chunks_exact(width);
        for (before, after) in before.zip(after) {
            decreasing |= value(before) > value(after);
        }
    }
    !decreasing
}

/// Whether every index in `ends` (as for [`last_of_ends_in_order`]) that
/// lies within `data` points at the first byte of a character: in valid
/// UTF-8, every byte that is not a continuation byte (`0b10xx_xxxx`). An
/// index at or past the end passes here (the caller checks that the last
/// index, and so every index, is at most the data length).
///
/// One byte load and one bit test per index, ORed together with no exit,
/// four indices per step.
#[inline(always)]
pub(crate) fn ends_at_char_boundaries<F: VarQuorVecFormat>(ends: &[u8], data: &[u8]) -> bool {
    let width = F::INDEX_WIDTH;
    // The byte at `end`, or ASCII past the data (a branch that goes the
    // same way for every index of a valid buffer but the last ones).
    let byte_at = |end: &[u8]| data.get(decode_index(end)).copied().unwrap_or(0);
    let continues = |byte: u8| byte & 0xC0 == 0x80;
    let mut inside = false;
    let mut fours = ends.chunks_exact(4 * width);
    for four in &mut fours {
        let (a, b) = four.split_at(2 * width);
        let (a, c) = a.split_at(width);
        let (b, d) = b.split_at(width);
        inside |= continues(byte_at(a)) | continues(byte_at(c));
        inside |= continues(byte_at(b)) | continues(byte_at(d));
    }
    for end in fours.remainder().chunks_exact(width) {
        inside |= continues(byte_at(end));
    }
    !inside
}

/// Writes `value` at position `pos` (counted in indices) of `bytes`; the
/// caller has checked that `value <= F::MAX_INDEX` and that the position lies
/// within `bytes`.
#[inline]
pub(crate) fn write_index<F: VarQuorVecFormat>(bytes: &mut [u8], pos: usize, value: usize) {
    debug_assert!(value <= F::MAX_INDEX);
    let start = pos * F::INDEX_WIDTH;
    let le = value.to_le_bytes();
    bytes[start..start + F::INDEX_WIDTH].copy_from_slice(&le[..F::INDEX_WIDTH]);
}

/// Panics because `value`, a count of `what`, does not fit the index format
/// `F`.
#[cold]
#[track_caller]
pub(crate) fn too_large_for_format<F: VarQuorVecFormat>(what: &str, value: usize) -> ! {
    panic!("{}", too_large_message::<F>(what, value))
}

/// The message that `value`, a count of `what`, does not fit the index
/// format `F`.
#[cold]
pub(crate) fn too_large_message<F: VarQuorVecFormat>(what: &str, value: usize) -> String {
    let hint = if F::INDEX_WIDTH < Index32::INDEX_WIDTH {
        " such as Index32"
    } else {
        ""
    };
    format!(
        "the index format {} cannot index {value} {what} (at most {}); use a wider index format{hint}",
        F::NAME,
        F::MAX_INDEX,
    )
}
