//! `VarQuorCow`, a borrowed-or-boxed variable-size value.

use alloc::boxed::Box;
use core::borrow::Borrow;
use core::cmp::Ordering;
use core::fmt;
use core::hash::{Hash, Hasher};
use core::ops::Deref;

use crate::ule::VarULE;

/// A [`VarULE`] value that is either borrowed (`&'a V`, for example read in
/// place from a buffer) or owned (`Box<V>`).
///
/// It dereferences to `V`, and compares, orders, hashes and prints as `V`
/// does, whichever form it has.
///
/// ```
/// use quorvec::VarQuorCow;
///
/// let borrowed = VarQuorCow::<str>::new_borrowed("wet");
/// let owned = VarQuorCow::<str>::new_owned(Box::from("wet"));
/// assert!(!borrowed.is_owned() && owned.is_owned());
/// assert_eq!(borrowed, owned);
/// assert_eq!(&*owned, "wet");
/// ```
pub struct VarQuorCow<'a, V: VarULE + ?Sized> {
    value: CowInner<'a, V>,
}

enum CowInner<'a, V: VarULE + ?Sized> {
    Borrowed(&'a V),
    Owned(Box<V>),
}

impl<'a, V: VarULE + ?Sized> VarQuorCow<'a, V> {
    /// A value that borrows `value`.
    #[inline]
    pub const fn new_borrowed(value: &'a V) -> Self {
        VarQuorCow {
            value: CowInner::Borrowed(value),
        }
    }

    /// A value that owns `value`.
    #[inline]
    pub fn new_owned(value: Box<V>) -> Self {
        VarQuorCow {
            value: CowInner::Owned(value),
        }
    }

    /// Whether the value is owned (rather than borrowed).
    #[inline]
    pub fn is_owned(&self) -> bool {
        matches!(self.value, CowInner::Owned(_))
    }

    /// The value, borrowed or owned.
    #[inline]
    fn value(&self) -> &V {
        match &self.value {
            CowInner::Borrowed(value) => value,
            CowInner::Owned(value) => value,
        }
    }

    /// The value as a box, copying it if it is borrowed.
    pub fn into_box(self) -> Box<V> {
        match self.value {
            CowInner::Borrowed(value) => value.to_boxed(),
            CowInner::Owned(value) => value,
        }
    }

    /// A value that owns its data, copying it if it is borrowed.
    pub fn into_owned(self) -> VarQuorCow<'static, V> {
        VarQuorCow::new_owned(self.into_box())
    }
}

impl<V: VarULE + ?Sized> Deref for VarQuorCow<'_, V> {
    type Target = V;

    #[inline]
    fn deref(&self) -> &V {
        self.value()
    }
}

impl<V: VarULE + ?Sized> AsRef<V> for VarQuorCow<'_, V> {
    #[inline]
    fn as_ref(&self) -> &V {
        self.value()
    }
}

impl<V: VarULE + ?Sized> Borrow<V> for VarQuorCow<'_, V> {
    #[inline]
    fn borrow(&self) -> &V {
        self.value()
    }
}

impl<'a, V: VarULE + ?Sized> From<&'a V> for VarQuorCow<'a, V> {
    #[inline]
    fn from(value: &'a V) -> Self {
        Self::new_borrowed(value)
    }
}

impl<V: VarULE + ?Sized> From<Box<V>> for VarQuorCow<'_, V> {
    #[inline]
    fn from(value: Box<V>) -> Self {
        Self::new_owned(value)
    }
}

impl<V: VarULE + ?Sized> Clone for VarQuorCow<'_, V> {
    /// Copies the value; a borrowed value stays borrowed.
    fn clone(&self) -> Self {
        match &self.value {
            CowInner::Borrowed(value) => Self::new_borrowed(value),
            CowInner::Owned(value) => Self::new_owned(value.to_boxed()),
        }
    }
}

impl<'a, V: VarULE + ?Sized> Default for VarQuorCow<'a, V>
where
    &'a V: Default,
{
    /// A borrowed empty value (`""` for `str`, `[]` for a slice).
    fn default() -> Self {
        Self::new_borrowed(Default::default())
    }
}

impl<V: VarULE + ?Sized + fmt::Debug> fmt::Debug for VarQuorCow<'_, V> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        fmt::Debug::fmt(self.value(), f)
    }
}

impl<V: VarULE + ?Sized + fmt::Display> fmt::Display for VarQuorCow<'_, V> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        fmt::Display::fmt(self.value(), f)
    }
}

impl<'b, V: VarULE + ?Sized + PartialEq> PartialEq<VarQuorCow<'b, V>> for VarQuorCow<'_, V> {
    fn eq(&self, other: &VarQuorCow<'b, V>) -> bool {
        self.value() == other.value()
    }
}

impl<V: VarULE + ?Sized + Eq> Eq for VarQuorCow<'_, V> {}

impl<'b, V: VarULE + ?Sized + PartialOrd> PartialOrd<VarQuorCow<'b, V>> for VarQuorCow<'_, V> {
    fn partial_cmp(&self, other: &VarQuorCow<'b, V>) -> Option<Ordering> {
        self.value().partial_cmp(other.value())
    }
}

impl<V: VarULE + ?Sized + Ord> Ord for VarQuorCow<'_, V> {
    fn cmp(&self, other: &Self) -> Ordering {
        self.value().cmp(other.value())
    }
}

impl<V: VarULE + ?Sized + Hash> Hash for VarQuorCow<'_, V> {
    fn hash<H: Hasher>(&self, state: &mut H) {
        self.value().hash(state);
    }
}
