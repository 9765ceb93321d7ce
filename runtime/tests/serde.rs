//! `Serialize` and `Deserialize` of the containers (feature `serde`), with a
//! human-readable format (JSON) and a binary one (bincode).
#![cfg(feature = "serde")]

use quorvec::vecs::Index32;
use quorvec::{QuorVec, VarQuorCow, VarQuorVec};
use serde_derive::{Deserialize, Serialize};

/// A user struct deriving serde over the containers.
#[derive(Serialize, Deserialize, Debug, PartialEq)]
struct Record<'a> {
    #[serde(borrow)]
    names: VarQuorVec<'a, str>,
    #[serde(borrow)]
    label: VarQuorCow<'a, str>,
    #[serde(borrow)]
    numbers: QuorVec<'a, u16>,
    #[serde(borrow)]
    blobs: VarQuorVec<'a, [u8], Index32>,
}

fn record() -> Record<'static> {
    Record {
        names: VarQuorVec::from(&["dry", "wét"][..]),
        label: VarQuorCow::new_owned(Box::from("x")),
        numbers: QuorVec::from_slice(&[1, 0x0203]),
        blobs: VarQuorVec::from(&[&[1u8, 2][..], &[]][..]),
    }
}

#[test]
fn json_sees_sequences_and_values() {
    let json = serde_json::to_string(&record()).unwrap();
    assert_eq!(
        json,
        r#"{"names":["dry","wét"],"label":"x","numbers":[1,515],"blobs":[[1,2],[]]}"#
    );
    let back: Record<'_> = serde_json::from_str(&json).unwrap();
    assert_eq!(back, record());
    assert!(serde_json::from_str::<Record<'_>>(
        r#"{"names":[1],"label":"x","numbers":[],"blobs":[]}"#
    )
    .is_err());
}

/// Deserialises with bincode's options of `bincode::deserialize`, from a
/// reader, which hands out copies of the bytes it reads rather than borrows.
fn from_reader(bytes: &[u8]) -> bincode::Result<Record<'static>> {
    use bincode::Options;
    use serde::Deserialize;
    let options = bincode::DefaultOptions::new()
        .with_fixint_encoding()
        .allow_trailing_bytes();
    let mut deserializer = bincode::Deserializer::with_reader(bytes, options);
    Record::deserialize(&mut deserializer)
}

#[test]
fn bincode_sees_bytes_and_borrows_them_back() {
    let original = record();
    let bytes = bincode::serialize(&original).unwrap();
    // The first field is the length of the buffer, then the buffer itself.
    let names = original.names.as_bytes();
    assert_eq!(bytes[..8], (names.len() as u64).to_le_bytes());
    assert_eq!(&bytes[8..8 + names.len()], names);

    let back: Record<'_> = bincode::deserialize(&bytes).unwrap();
    assert_eq!(back, original);
    assert!(!back.names.is_owned() && !back.label.is_owned() && !back.numbers.is_owned());
    let input = bytes.as_ptr_range();
    assert!(
        input.contains(&back.names.as_bytes().as_ptr()),
        "borrowed from the input"
    );

    // From a reader the bytes cannot be borrowed: they are copied.
    let copied: Record<'static> = from_reader(&bytes).unwrap();
    assert_eq!(copied, original);
    assert!(copied.names.is_owned() && copied.label.is_owned() && copied.numbers.is_owned());

    // Invalid buffers are errors, not panics.
    let mut corrupt = bytes.clone();
    corrupt[8] = 0xFF; // the count of `names`
    assert!(bincode::deserialize::<Record<'_>>(&corrupt).is_err());
    assert!(from_reader(&corrupt).is_err());
    let mut bad_utf8 = bytes.clone();
    let last_name_byte = 8 + names.len() - 1;
    bad_utf8[last_name_byte] = 0xFF;
    let err = bincode::deserialize::<Record<'_>>(&bad_utf8).unwrap_err();
    assert!(err.to_string().contains("str"), "{err}");
}

// ---------------------------------------------------------------------------
// A mirror of what `make_varule` emits for
// `#[quorvec::derive(Serialize, Deserialize)] struct Pet<'a> { age: u8, name: Cow<'a, str> }`:
// its serde impls name the runtime's re-export of serde.

use std::borrow::Cow;

#[derive(Serialize, Deserialize, Debug, PartialEq)]
struct Pet<'a> {
    age: u8,
    #[serde(borrow)]
    name: Cow<'a, str>,
}

#[repr(C, packed)]
struct PetULE {
    age: <u8 as quorvec::ule::AsULE>::ULE,
    name: str,
}

// SAFETY: as a derived impl: packed, alignment 1, the prefix byte and the
// UTF-8 tail are validated, and the reference covers exactly `bytes`.
unsafe impl quorvec::ule::VarULE for PetULE {
    fn validate_bytes(bytes: &[u8]) -> Result<(), quorvec::ule::UleError> {
        let Some(tail) = bytes.get(1..) else {
            return Err(quorvec::ule::UleError::parse::<Self>());
        };
        <str as quorvec::ule::VarULE>::validate_bytes(tail)
    }

    unsafe fn from_bytes_unchecked(bytes: &[u8]) -> &Self {
        // SAFETY: the tail's metadata is its byte length; the caller
        // guarantees valid bytes.
        unsafe {
            let tail =
                <str as quorvec::ule::VarULE>::from_bytes_unchecked(bytes.get_unchecked(1..));
            let metadata = (tail as *const str as *const [u8]).len();
            &*(::core::ptr::slice_from_raw_parts(bytes.as_ptr(), metadata) as *const Self)
        }
    }
}

// SAFETY: writes the age byte and then the name, the layout of `PetULE`.
unsafe impl<'a> quorvec::ule::EncodeAsVarULE<PetULE> for Pet<'a> {
    fn encode_var_ule_as_slices<R>(&self, _cb: impl FnOnce(&[&[u8]]) -> R) -> R {
        unreachable!("other two methods implemented")
    }
    fn encode_var_ule_len(&self) -> usize {
        1 + <str as quorvec::ule::EncodeAsVarULE<str>>::encode_var_ule_len(&*self.name)
    }
    fn encode_var_ule_write(&self, dst: &mut [u8]) {
        dst[0] = self.age;
        <str as quorvec::ule::EncodeAsVarULE<str>>::encode_var_ule_write(&*self.name, &mut dst[1..])
    }
}

impl<'a> quorvec::__quorvec_internal_reexport::QuorFrom<'a, PetULE> for Pet<'a> {
    fn quor_from(other: &'a PetULE) -> Self {
        Self {
            age: <u8 as quorvec::ule::AsULE>::from_unaligned(other.age),
            name:
                <Cow<'a, str> as quorvec::__quorvec_internal_reexport::QuorFrom<'a, str>>::quor_from(
                    &other.name,
                ),
        }
    }
}

impl quorvec::__quorvec_internal_reexport::serde::Serialize for PetULE {
    fn serialize<S>(&self, serializer: S) -> Result<S::Ok, S::Error>
    where
        S: quorvec::__quorvec_internal_reexport::serde::Serializer,
    {
        if serializer.is_human_readable() {
            let this =
                <Pet as quorvec::__quorvec_internal_reexport::QuorFrom<PetULE>>::quor_from(self);
            <Pet as quorvec::__quorvec_internal_reexport::serde::Serialize>::serialize(
                &this, serializer,
            )
        } else {
            serializer.serialize_bytes(quorvec::ule::VarULE::as_bytes(self))
        }
    }
}

impl<'de> quorvec::__quorvec_internal_reexport::serde::Deserialize<'de>
    for quorvec::__quorvec_internal_reexport::boxed::Box<PetULE>
{
    fn deserialize<D>(deserializer: D) -> Result<Self, D::Error>
    where
        D: quorvec::__quorvec_internal_reexport::serde::Deserializer<'de>,
    {
        if deserializer.is_human_readable() {
            let this =
                <Pet as quorvec::__quorvec_internal_reexport::serde::Deserialize>::deserialize(
                    deserializer,
                )?;
            Ok(quorvec::ule::encode_varule_to_box(&this))
        } else {
            let deserialized = <&PetULE>::deserialize(deserializer)?;
            Ok(quorvec::ule::VarULE::to_boxed(deserialized))
        }
    }
}

impl<'a, 'de: 'a> quorvec::__quorvec_internal_reexport::serde::Deserialize<'de> for &'a PetULE {
    fn deserialize<D>(deserializer: D) -> Result<Self, D::Error>
    where
        D: quorvec::__quorvec_internal_reexport::serde::Deserializer<'de>,
    {
        if !deserializer.is_human_readable() {
            let bytes = <&[u8]>::deserialize(deserializer)?;
            <PetULE as quorvec::ule::VarULE>::parse_bytes(bytes)
                .map_err(quorvec::__quorvec_internal_reexport::serde::de::Error::custom)
        } else {
            Err(
                quorvec::__quorvec_internal_reexport::serde::de::Error::custom(
                    "&PetULE can only deserialize in quor-copy ways",
                ),
            )
        }
    }
}

#[test]
fn companion_serde_impls_compile_against_the_reexport_and_round_trip() {
    use quorvec::ule::VarULE;

    let pet = Pet {
        age: 3,
        name: "Rex".into(),
    };
    let boxed: Box<PetULE> = quorvec::ule::encode_varule_to_box(&pet);
    let json = serde_json::to_string(&*boxed).unwrap();
    assert_eq!(json, r#"{"age":3,"name":"Rex"}"#);
    let from_json: Box<PetULE> = serde_json::from_str(&json).unwrap();
    assert_eq!(from_json.as_bytes(), boxed.as_bytes());
    let Err(err) = serde_json::from_str::<&PetULE>(&json) else {
        panic!("JSON must not deserialise as a borrowed companion");
    };
    assert!(err
        .to_string()
        .contains("&PetULE can only deserialize in quor-copy ways"));

    let bytes = bincode::serialize(&*boxed).unwrap();
    let borrowed: &PetULE = bincode::deserialize(&bytes).unwrap();
    assert_eq!(borrowed.as_bytes(), boxed.as_bytes());
    let from_bincode: Box<PetULE> = bincode::deserialize(&bytes).unwrap();
    assert_eq!(from_bincode.as_bytes(), boxed.as_bytes());
    assert!(bincode::deserialize::<&PetULE>(&bytes[..8]).is_err());

    // A vector of companions, serialised as the user type in JSON.
    let pets = [
        pet,
        Pet {
            age: 9,
            name: "Tom".into(),
        },
    ];
    let vec = VarQuorVec::<PetULE>::from(&pets[..]);
    let json = serde_json::to_string(&vec).unwrap();
    assert_eq!(json, r#"[{"age":3,"name":"Rex"},{"age":9,"name":"Tom"}]"#);
    let back: VarQuorVec<'_, PetULE> = serde_json::from_str(&json).unwrap();
    assert_eq!(back.as_bytes(), vec.as_bytes());
    let second = <Pet as quorvec::QuorFrom<PetULE>>::quor_from(back.get(1).unwrap());
    assert_eq!(second, pets[1]);
}
