//! `EncodeAsVarULE`, the trait of values that can be written as the bytes of
//! a [`VarULE`] type, and [`encode_varule_to_box`].

use alloc::borrow::{Cow, ToOwned};
use alloc::boxed::Box;
use alloc::string::String;
use alloc::vec;
use alloc::vec::Vec;

use super::varule::box_from_valid_bytes;
use super::{VarULE, ULE};
use crate::index::VarQuorVecFormat;
use crate::{QuorSlice, QuorVec, VarQuorCow, VarQuorSlice, VarQuorVec};

/// A value that can be written as the bytes of the [`VarULE`] type `T`.
///
/// An implementation either provides [`encode_var_ule_as_slices`], handing
/// out the encoding as a list of byte slices to be concatenated (the other two
/// methods are then computed from it), or overrides both
/// [`encode_var_ule_len`] and [`encode_var_ule_write`] (the code that
/// `make_varule` generates does this, and its `encode_var_ule_as_slices`
/// panics). This runtime only ever calls `encode_var_ule_len` and
/// `encode_var_ule_write`.
///
/// [`encode_var_ule_as_slices`]: EncodeAsVarULE::encode_var_ule_as_slices
/// [`encode_var_ule_len`]: EncodeAsVarULE::encode_var_ule_len
/// [`encode_var_ule_write`]: EncodeAsVarULE::encode_var_ule_write
///
/// # Safety
///
/// An implementation must uphold all of the following:
///
/// 1. [`encode_var_ule_len`](EncodeAsVarULE::encode_var_ule_len) returns the
///    same length every time it is called on the same value.
/// 2. [`encode_var_ule_write`](EncodeAsVarULE::encode_var_ule_write), given a
///    slice of exactly that length, fills it with bytes that `T`'s
///    [`VarULE::validate_bytes`] accepts. Callers rely on this to view the
///    written bytes as a `T` without validating them again.
/// 3. When `encode_var_ule_as_slices` is provided and the other two methods
///    are not overridden, the concatenation of the slices it hands out is such
///    an encoding.
///
/// `#[make_varule(Name)]` (feature `derive`) implements it for a struct and
/// its companion. By hand, a value that encodes as a string:
///
/// ```
/// use quorvec::ule::{encode_varule_to_box, EncodeAsVarULE};
/// use quorvec::VarQuorVec;
///
/// /// A file name, stored as `stem.extension`.
/// struct FileName<'a> {
///     stem: &'a str,
///     extension: &'a str,
/// }
///
/// // SAFETY: the slices are two strings and an ASCII dot, which together are
/// // valid UTF-8, the only requirement of `str`; the provided methods are
/// // not overridden.
/// unsafe impl EncodeAsVarULE<str> for FileName<'_> {
///     fn encode_var_ule_as_slices<R>(&self, cb: impl FnOnce(&[&[u8]]) -> R) -> R {
///         cb(&[self.stem.as_bytes(), b".", self.extension.as_bytes()])
///     }
/// }
///
/// let name = FileName { stem: "notes", extension: "txt" };
/// assert_eq!(name.encode_var_ule_len(), 9);
/// let boxed: Box<str> = encode_varule_to_box(&name);
/// assert_eq!(&*boxed, "notes.txt");
/// let names = VarQuorVec::<str>::from(&[name, FileName { stem: "a", extension: "b" }][..]);
/// assert_eq!(names.get(1), Some("a.b"));
/// ```
pub unsafe trait EncodeAsVarULE<T: VarULE + ?Sized> {
    /// Calls `cb` with the encoding of `self` as a list of byte slices, which,
    /// concatenated, are the bytes of a valid `T`.
    fn encode_var_ule_as_slices<R>(&self, cb: impl FnOnce(&[&[u8]]) -> R) -> R;

    /// The length of the encoding of `self`, in bytes.
    fn encode_var_ule_len(&self) -> usize {
        self.encode_var_ule_as_slices(|slices| {
            slices
                .iter()
                .try_fold(0usize, |total, slice| total.checked_add(slice.len()))
        })
        .expect("the encoded length of a value overflows usize")
    }

    /// Writes the encoding of `self` into `dst`.
    ///
    /// # Panics
    ///
    /// When `dst` is not exactly
    /// [`encode_var_ule_len`](EncodeAsVarULE::encode_var_ule_len) bytes long.
    fn encode_var_ule_write(&self, dst: &mut [u8]) {
        self.encode_var_ule_as_slices(|slices| {
            let mut rest = &mut dst[..];
            for slice in slices {
                assert!(
                    slice.len() <= rest.len(),
                    "the output of encode_var_ule_write is shorter than the encoding"
                );
                let (head, tail) = rest.split_at_mut(slice.len());
                head.copy_from_slice(slice);
                rest = tail;
            }
            assert!(
                rest.is_empty(),
                "the output of encode_var_ule_write is longer than the encoding"
            );
        });
    }
}

/// Encodes `value` into a new box of its [`VarULE`] form `T`.
///
/// This is how an owned `T` is made from any value that encodes as it: a
/// `String` into a `Box<str>`, a `make_varule` struct into a box of its
/// companion type, a `&T` into a copy of itself.
///
/// ```
/// use quorvec::ule::encode_varule_to_box;
/// use quorvec::VarQuorSlice;
///
/// let boxed: Box<str> = encode_varule_to_box(&String::from("wet"));
/// assert_eq!(&*boxed, "wet");
/// let slice: Box<VarQuorSlice<str>> = encode_varule_to_box(&["a", "bc"][..]);
/// assert_eq!(slice.get(1), Some("bc"));
/// ```
pub fn encode_varule_to_box<S, T>(value: &S) -> Box<T>
where
    S: EncodeAsVarULE<T> + ?Sized,
    T: VarULE + ?Sized,
{
    let mut bytes = vec![0u8; value.encode_var_ule_len()].into_boxed_slice();
    value.encode_var_ule_write(&mut bytes);
    debug_assert_eq!(
        T::validate_bytes(&bytes),
        Ok(()),
        "an EncodeAsVarULE impl wrote bytes that its VarULE type rejects"
    );
    // SAFETY: `bytes` has the length `encode_var_ule_len` gave and was filled
    // by `encode_var_ule_write`, so by the contract of the unsafe trait
    // `EncodeAsVarULE` it holds the bytes of a valid `T`.
    unsafe { box_from_valid_bytes(bytes) }
}

// ---------------------------------------------------------------------------
// Every `VarULE` type encodes as itself, directly and behind a reference or a
// box. These impls do not overlap with each other or with the impls below,
// because in each the trait's type argument differs from the implementing
// type.

// SAFETY: the one slice is the bytes of `self`, a valid `T`.
unsafe impl<T: VarULE + ?Sized> EncodeAsVarULE<T> for T {
    #[inline]
    fn encode_var_ule_as_slices<R>(&self, cb: impl FnOnce(&[&[u8]]) -> R) -> R {
        cb(&[self.as_bytes()])
    }

    #[inline]
    fn encode_var_ule_len(&self) -> usize {
        self.as_bytes().len()
    }

    #[inline]
    fn encode_var_ule_write(&self, dst: &mut [u8]) {
        dst.copy_from_slice(self.as_bytes());
    }
}

/// Implements `EncodeAsVarULE<$target>` for `$ty` by encoding the `$target`
/// that `$ty` dereferences to.
macro_rules! encode_through_deref {
    ($(#[$doc:meta])* impl[$($params:tt)*] $ty:ty => $target:ty) => {
        $(#[$doc])*
        // SAFETY: `self` dereferences to a valid `$target`, whose own encoding
        // (its bytes) is used.
        unsafe impl<$($params)*> EncodeAsVarULE<$target> for $ty {
            #[inline]
            fn encode_var_ule_as_slices<R>(&self, cb: impl FnOnce(&[&[u8]]) -> R) -> R {
                let target: &$target = self;
                cb(&[target.as_bytes()])
            }

            #[inline]
            fn encode_var_ule_len(&self) -> usize {
                let target: &$target = self;
                target.as_bytes().len()
            }

            #[inline]
            fn encode_var_ule_write(&self, dst: &mut [u8]) {
                let target: &$target = self;
                dst.copy_from_slice(target.as_bytes());
            }
        }
    };
}

encode_through_deref!(impl[T: VarULE + ?Sized] &T => T);
encode_through_deref!(impl[T: VarULE + ?Sized] Box<T> => T);
encode_through_deref!(impl['a, V: VarULE + ?Sized] VarQuorCow<'a, V> => V);
encode_through_deref!(impl['a, V: VarULE + ToOwned + ?Sized] Cow<'a, V> => V);
encode_through_deref!(impl[] String => str);
encode_through_deref!(impl[T: ULE] Vec<T> => [T]);
encode_through_deref!(impl['a, T: crate::ule::AsULE + 'static] QuorVec<'a, T> => QuorSlice<T>);
encode_through_deref!(
    impl['a, T: VarULE + ?Sized, F: VarQuorVecFormat] VarQuorVec<'a, T, F> => VarQuorSlice<T, F>
);

// ---------------------------------------------------------------------------
// A list of values that each encode as `T` encodes as a `VarQuorSlice<T, F>`.

// SAFETY: `encoded_len` and `write_encoded` compute and write the
// `VarQuorSlice` form of the elements (see `crate::var_slice`), which its
// `validate_bytes` accepts when every element's encoding is a valid `T`, as
// the elements' own `EncodeAsVarULE` impls guarantee.
unsafe impl<T, F, A> EncodeAsVarULE<VarQuorSlice<T, F>> for [A]
where
    T: VarULE + ?Sized,
    F: VarQuorVecFormat,
    A: EncodeAsVarULE<T>,
{
    fn encode_var_ule_as_slices<R>(&self, cb: impl FnOnce(&[&[u8]]) -> R) -> R {
        let mut bytes = vec![0u8; crate::var_slice::encoded_len::<T, F, A>(self)];
        crate::var_slice::write_encoded::<T, F, A>(self, &mut bytes);
        cb(&[&bytes])
    }

    fn encode_var_ule_len(&self) -> usize {
        crate::var_slice::encoded_len::<T, F, A>(self)
    }

    fn encode_var_ule_write(&self, dst: &mut [u8]) {
        crate::var_slice::write_encoded::<T, F, A>(self, dst);
    }
}

// SAFETY: forwards to the impl for `[A]`.
unsafe impl<T, F, A> EncodeAsVarULE<VarQuorSlice<T, F>> for Vec<A>
where
    T: VarULE + ?Sized,
    F: VarQuorVecFormat,
    A: EncodeAsVarULE<T>,
{
    fn encode_var_ule_as_slices<R>(&self, cb: impl FnOnce(&[&[u8]]) -> R) -> R {
        <[A] as EncodeAsVarULE<VarQuorSlice<T, F>>>::encode_var_ule_as_slices(self, cb)
    }

    fn encode_var_ule_len(&self) -> usize {
        <[A] as EncodeAsVarULE<VarQuorSlice<T, F>>>::encode_var_ule_len(self)
    }

    fn encode_var_ule_write(&self, dst: &mut [u8]) {
        <[A] as EncodeAsVarULE<VarQuorSlice<T, F>>>::encode_var_ule_write(self, dst);
    }
}
