//! `Serialize` and `Deserialize` for the containers (feature `serde`).
//!
//! Human-readable formats (JSON, ...) see a [`QuorVec`] or a [`VarQuorVec`] as
//! a sequence of its values, and a [`VarQuorCow`] as its value. Binary formats
//! see the bytes of the buffer, which deserialise by borrowing from the input
//! when the format can lend them (then validated once, as by `parse_bytes`)
//! and by copying otherwise. A struct deriving `Deserialize` that holds one of
//! these types with a lifetime marks the field `#[serde(borrow)]`, as for a
//! `Cow<'a, str>`.

use alloc::boxed::Box;
use alloc::vec::Vec;
use core::fmt;

use serde::de::{self, Deserialize, Deserializer, Visitor};
use serde::ser::{Serialize, SerializeSeq, Serializer};

use crate::index::{too_large_message, VarQuorVecFormat};
use crate::ule::{AsULE, VarULE, ULE};
use crate::{QuorVec, VarQuorCow, VarQuorSlice, VarQuorVec};

/// Bytes handed to a visitor: borrowed from the input for `'de`, or copied.
enum InputBytes<'de> {
    Borrowed(&'de [u8]),
    Copied(Vec<u8>),
}

struct BytesVisitor;

impl<'de> Visitor<'de> for BytesVisitor {
    type Value = InputBytes<'de>;

    fn expecting(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str("a byte buffer")
    }

    fn visit_borrowed_bytes<E: de::Error>(self, bytes: &'de [u8]) -> Result<Self::Value, E> {
        Ok(InputBytes::Borrowed(bytes))
    }

    fn visit_bytes<E: de::Error>(self, bytes: &[u8]) -> Result<Self::Value, E> {
        Ok(InputBytes::Copied(bytes.to_vec()))
    }

    fn visit_byte_buf<E: de::Error>(self, bytes: Vec<u8>) -> Result<Self::Value, E> {
        Ok(InputBytes::Copied(bytes))
    }
}

fn deserialize_input_bytes<'de, D: Deserializer<'de>>(
    deserializer: D,
) -> Result<InputBytes<'de>, D::Error> {
    deserializer.deserialize_bytes(BytesVisitor)
}

impl<T: AsULE + Serialize> Serialize for QuorVec<'_, T> {
    fn serialize<S: Serializer>(&self, serializer: S) -> Result<S::Ok, S::Error> {
        if serializer.is_human_readable() {
            let mut seq = serializer.serialize_seq(Some(self.len()))?;
            for value in self.iter() {
                seq.serialize_element(&value)?;
            }
            seq.end()
        } else {
            serializer.serialize_bytes(self.as_bytes())
        }
    }
}

impl<'de: 'a, 'a, T: AsULE + Deserialize<'de>> Deserialize<'de> for QuorVec<'a, T> {
    fn deserialize<D: Deserializer<'de>>(deserializer: D) -> Result<Self, D::Error> {
        if deserializer.is_human_readable() {
            let values = Vec::<T>::deserialize(deserializer)?;
            Ok(QuorVec::from_values(values))
        } else {
            match deserialize_input_bytes(deserializer)? {
                InputBytes::Borrowed(bytes) => {
                    QuorVec::parse_bytes(bytes).map_err(de::Error::custom)
                }
                InputBytes::Copied(bytes) => T::ULE::parse_bytes_to_slice(&bytes)
                    .map(|values| QuorVec::from_ule_vec(values.to_vec()))
                    .map_err(de::Error::custom),
            }
        }
    }
}

impl<T: VarULE + ?Sized + Serialize, F: VarQuorVecFormat> Serialize for VarQuorVec<'_, T, F> {
    fn serialize<S: Serializer>(&self, serializer: S) -> Result<S::Ok, S::Error> {
        if serializer.is_human_readable() {
            let mut seq = serializer.serialize_seq(Some(self.len()))?;
            for element in self.iter() {
                seq.serialize_element(element)?;
            }
            seq.end()
        } else {
            serializer.serialize_bytes(self.as_bytes())
        }
    }
}

impl<'de: 'a, 'a, T, F> Deserialize<'de> for VarQuorVec<'a, T, F>
where
    T: VarULE + ?Sized,
    Box<T>: Deserialize<'de>,
    F: VarQuorVecFormat,
{
    fn deserialize<D: Deserializer<'de>>(deserializer: D) -> Result<Self, D::Error> {
        if deserializer.is_human_readable() {
            let elements = Vec::<Box<T>>::deserialize(deserializer)?;
            // Encoding what the format cannot index panics; from input, that
            // is an error instead.
            let data: usize = elements
                .iter()
                .map(|element| element.as_bytes().len())
                .sum();
            if elements.len() > F::MAX_INDEX {
                return Err(de::Error::custom(too_large_message::<F>(
                    "elements",
                    elements.len(),
                )));
            }
            if data > F::MAX_INDEX {
                return Err(de::Error::custom(too_large_message::<F>(
                    "bytes of element data",
                    data,
                )));
            }
            Ok(VarQuorVec::from(&elements[..]))
        } else {
            match deserialize_input_bytes(deserializer)? {
                InputBytes::Borrowed(bytes) => {
                    VarQuorVec::parse_bytes(bytes).map_err(de::Error::custom)
                }
                InputBytes::Copied(bytes) => VarQuorSlice::<T, F>::parse_bytes(&bytes)
                    .map(|slice| VarQuorVec::from(slice.to_boxed()))
                    .map_err(de::Error::custom),
            }
        }
    }
}

impl<V: VarULE + ?Sized + Serialize> Serialize for VarQuorCow<'_, V> {
    fn serialize<S: Serializer>(&self, serializer: S) -> Result<S::Ok, S::Error> {
        if serializer.is_human_readable() {
            (**self).serialize(serializer)
        } else {
            serializer.serialize_bytes((**self).as_bytes())
        }
    }
}

impl<'de: 'a, 'a, V> Deserialize<'de> for VarQuorCow<'a, V>
where
    V: VarULE + ?Sized,
    Box<V>: Deserialize<'de>,
{
    fn deserialize<D: Deserializer<'de>>(deserializer: D) -> Result<Self, D::Error> {
        if deserializer.is_human_readable() {
            Box::<V>::deserialize(deserializer).map(VarQuorCow::new_owned)
        } else {
            match deserialize_input_bytes(deserializer)? {
                InputBytes::Borrowed(bytes) => V::parse_bytes(bytes)
                    .map(VarQuorCow::new_borrowed)
                    .map_err(de::Error::custom),
                InputBytes::Copied(bytes) => V::parse_bytes(&bytes)
                    .map(|value| VarQuorCow::new_owned(value.to_boxed()))
                    .map_err(de::Error::custom),
            }
        }
    }
}
