//! Support for using a type as a key or value of the runtime's maps.

use crate::{QuorSlice, QuorVec};

/// Names the types that store, borrow, look up and own values of `Self` in a
/// map of the runtime.
///
/// `make_ule` implements it for the item type (with `QuorVec` and
/// `QuorSlice`), and `make_varule` for the unsized companion type. This
/// runtime has no map types; the trait only records the associated types.
///
/// ```
/// use quorvec::maps::QuorMapKV;
/// use quorvec::QuorVec;
///
/// // A function generic over the key type names its container through the trait.
/// fn keys<'a, K>(container: <K as QuorMapKV<'a>>::Container) -> <K as QuorMapKV<'a>>::Container
/// where
///     K: QuorMapKV<'a>,
/// {
///     container
/// }
///
/// let stored: QuorVec<'_, u16> = keys::<u16>(QuorVec::from_slice(&[3, 5]));
/// assert_eq!(stored.get(1), Some(5));
/// let owned: <char as QuorMapKV<'_>>::OwnedType = 'x';
/// assert_eq!(owned, 'x');
/// ```
pub trait QuorMapKV<'a> {
    /// The container of many values (for example `QuorVec<'a, Self>`).
    type Container;
    /// The borrowed, unsized form of the container (for example
    /// `QuorSlice<Self>`).
    type Slice: ?Sized;
    /// The type a lookup returns a reference to (for example `Self::ULE`).
    type GetType: ?Sized;
    /// The owned type of one value (for example `Self`).
    type OwnedType;
}

macro_rules! impl_map_kv {
    ($($ty:ty),*) => {$(
        impl<'a> QuorMapKV<'a> for $ty {
            type Container = QuorVec<'a, $ty>;
            type Slice = QuorSlice<$ty>;
            type GetType = <$ty as crate::ule::AsULE>::ULE;
            type OwnedType = $ty;
        }
    )*};
}

impl_map_kv!(u8, u16, u32, u64, u128, i8, i16, i32, i64, i128, bool, char);
