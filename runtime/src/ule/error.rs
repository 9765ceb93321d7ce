use core::fmt;

/// The error returned when a byte string is not a valid encoding of a
/// [`ULE`](super::ULE) or [`VarULE`](super::VarULE) type.
///
/// Both variants carry the name of the type being parsed, as given by
/// [`core::any::type_name`].
///
/// ```
/// use quorvec::ule::{UleError, ULE};
/// use quorvec::QuorSlice;
///
/// let err = QuorSlice::<u32>::parse_bytes(&[0; 6]).unwrap_err();
/// assert_eq!(err, UleError::InvalidLength { ty: "quorvec::ule::RawBytesULE<4>", len: 6 });
/// assert_eq!(err.to_string(), "Invalid byte length 6 for type quorvec::ule::RawBytesULE<4>");
///
/// let err = bool::parse_bytes_to_slice(&[7]).unwrap_err();
/// assert_eq!(err, UleError::parse::<bool>());
/// assert_eq!(err.to_string(), "Could not parse bytes as type bool");
/// ```
#[derive(Debug, Clone, Copy, PartialEq, Eq)]
pub enum UleError {
    /// The byte string has a length that no sequence of values of the type can
    /// have (for a [`ULE`](super::ULE) type: not a multiple of its size).
    InvalidLength {
        /// The name of the type.
        ty: &'static str,
        /// The length of the rejected byte string, in bytes.
        len: usize,
    },
    /// The byte string has a possible length, but its contents are not a valid
    /// value of the type (for example a `bool` byte other than 0 or 1, or
    /// invalid UTF-8 for `str`).
    ParseError {
        /// The name of the type.
        ty: &'static str,
    },
}

impl UleError {
    /// The error for a byte string of length `len` that is not a valid length
    /// for type `T`.
    pub fn length<T: ?Sized>(len: usize) -> Self {
        UleError::InvalidLength {
            ty: core::any::type_name::<T>(),
            len,
        }
    }

    /// The error for a byte string whose contents are not valid for type `T`.
    pub fn parse<T: ?Sized>() -> Self {
        UleError::ParseError {
            ty: core::any::type_name::<T>(),
        }
    }
}

impl fmt::Display for UleError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match *self {
            UleError::InvalidLength { ty, len } => {
                write!(f, "Invalid byte length {len} for type {ty}")
            }
            UleError::ParseError { ty } => write!(f, "Could not parse bytes as type {ty}"),
        }
    }
}

impl core::error::Error for UleError {}
