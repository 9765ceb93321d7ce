//! `QuorFrom`, conversion from a borrowed value that may borrow from it.

use alloc::borrow::Cow;

use crate::index::VarQuorVecFormat;
use crate::ule::{AsULE, VarULE};
use crate::{QuorSlice, QuorVec, VarQuorCow, VarQuorSlice, VarQuorVec};

/// Conversion from `&'a C` into `Self`, borrowing from it where `Self` can.
///
/// This is how a type's unaligned, byte-backed form turns back into the type:
/// `make_varule` implements `QuorFrom<'a, PersonULE>` for `Person<'a>`, whose
/// fields borrow the companion's strings and slices instead of copying them.
/// The impls here are those of the field types: each borrows its source.
///
/// ```
/// use std::borrow::Cow;
/// use quorvec::QuorFrom;
///
/// let text = String::from("wet");
/// let cow = <Cow<'_, str> as QuorFrom<'_, str>>::quor_from(&text);
/// assert!(matches!(cow, Cow::Borrowed(_)));
/// assert_eq!(cow.as_ptr(), text.as_ptr());
/// ```
pub trait QuorFrom<'a, C: ?Sized> {
    /// Converts `other` into `Self`, borrowing from it where possible.
    fn quor_from(other: &'a C) -> Self;
}

impl<'a> QuorFrom<'a, str> for &'a str {
    #[inline]
    fn quor_from(other: &'a str) -> Self {
        other
    }
}

impl<'a, T: 'a> QuorFrom<'a, [T]> for &'a [T] {
    #[inline]
    fn quor_from(other: &'a [T]) -> Self {
        other
    }
}

impl<'a> QuorFrom<'a, str> for Cow<'a, str> {
    #[inline]
    fn quor_from(other: &'a str) -> Self {
        Cow::Borrowed(other)
    }
}

impl<'a, T: Clone + 'a> QuorFrom<'a, [T]> for Cow<'a, [T]> {
    #[inline]
    fn quor_from(other: &'a [T]) -> Self {
        Cow::Borrowed(other)
    }
}

impl<'a, V: VarULE + ?Sized> QuorFrom<'a, V> for VarQuorCow<'a, V> {
    #[inline]
    fn quor_from(other: &'a V) -> Self {
        VarQuorCow::new_borrowed(other)
    }
}

impl<'a, T: AsULE + 'a> QuorFrom<'a, QuorSlice<T>> for QuorVec<'a, T> {
    #[inline]
    fn quor_from(other: &'a QuorSlice<T>) -> Self {
        QuorVec::from_ule_slice(other.as_ule_slice())
    }
}

impl<'a, T: VarULE + ?Sized, F: VarQuorVecFormat> QuorFrom<'a, VarQuorSlice<T, F>>
    for VarQuorVec<'a, T, F>
{
    #[inline]
    fn quor_from(other: &'a VarQuorSlice<T, F>) -> Self {
        VarQuorVec::from(other)
    }
}
