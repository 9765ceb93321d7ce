//! `#[make_varule]` with `#[quorvec::derive(Serialize, Deserialize, Debug)]`: a
//! companion serialises as its user type in human-readable formats
//! (serde_json) and as its bytes in binary ones (bincode); it deserialises
//! into a box from both, and borrowed only from binary input.

use std::borrow::Cow;

use quorvec::ule::{encode_varule_to_box, VarULE};
use quorvec::{QuorVec, VarQuorVec};
use quorvec_derive::make_varule;

macro_rules! implements {
    ($ty:ty : $($bound:tt)+) => {{
        struct Probe<T: ?Sized>(core::marker::PhantomData<T>);
        #[allow(dead_code)]
        trait Fallback {
            const YES: bool = false;
        }
        impl<T: ?Sized> Fallback for Probe<T> {}
        impl<T: ?Sized + $($bound)+> Probe<T> {
            #[allow(dead_code)]
            const YES: bool = true;
        }
        <Probe<$ty>>::YES
    }};
}

/// The single-field form.
#[make_varule(PersonULE)]
#[quorvec::derive(Serialize, Deserialize, Debug)]
#[derive(Clone, Debug, PartialEq, Eq, PartialOrd, Ord, serde::Serialize, serde::Deserialize)]
struct Person<'a> {
    age: u8,
    id: u32,
    name: Cow<'a, str>,
}

/// The multi-field form, with a nested companion.
#[make_varule(GroupULE)]
#[quorvec::derive(Serialize, Deserialize, Debug)]
#[derive(Clone, Debug, PartialEq, Eq, PartialOrd, Ord, serde::Serialize, serde::Deserialize)]
struct Group<'a> {
    id: u16,
    #[serde(borrow)]
    names: VarQuorVec<'a, str>,
    numbers: QuorVec<'a, u32>,
    #[quorvec::varule(PersonULE)]
    #[serde(borrow)]
    leader: Person<'a>,
}

/// Only one of the two.
#[make_varule(OutULE)]
#[quorvec::derive(Serialize)]
#[derive(PartialEq, Eq, PartialOrd, Ord, serde::Serialize)]
struct Out<'a> {
    s: &'a str,
}

#[make_varule(PlainULE)]
#[derive(PartialEq, Eq, PartialOrd, Ord)]
struct Plain<'a> {
    s: &'a str,
}

/// The bytes as serde's byte-string form, the way `serialize_bytes` writes them.
struct Bytes<'a>(&'a [u8]);
impl serde::Serialize for Bytes<'_> {
    fn serialize<S: serde::Serializer>(&self, s: S) -> Result<S::Ok, S::Error> {
        s.serialize_bytes(self.0)
    }
}

fn points_into(inner: &[u8], outer: &[u8]) -> bool {
    let range = outer.as_ptr_range();
    range.start <= inner.as_ptr() && inner.as_ptr_range().end <= range.end
}

#[test]
fn human_readable_formats_see_the_user_type() {
    let p = Person {
        age: 9,
        id: 1000,
        name: Cow::Borrowed("serde"),
    };
    let boxed: Box<PersonULE> = encode_varule_to_box(&p);
    let json = serde_json::to_string(&*boxed).unwrap();
    assert_eq!(json, serde_json::to_string(&p).unwrap());
    assert_eq!(json, r#"{"age":9,"id":1000,"name":"serde"}"#);
    let from_json: Box<PersonULE> = serde_json::from_str(&json).unwrap();
    assert_eq!(from_json, boxed);
    // The borrowed form never falls back to the user type.
    let err = serde_json::from_str::<&PersonULE>(&json).unwrap_err();
    assert!(
        err.to_string().contains("&PersonULE can only deserialize in quor-copy ways"),
        "{err}"
    );

    let g = Group {
        id: 3,
        names: VarQuorVec::from(&["x", "yz"][..]),
        numbers: QuorVec::from_slice(&[7, 8]),
        leader: p.clone(),
    };
    let boxed: Box<GroupULE> = encode_varule_to_box(&g);
    let json = serde_json::to_string(&*boxed).unwrap();
    assert_eq!(json, serde_json::to_string(&g).unwrap());
    let from_json: Box<GroupULE> = serde_json::from_str(&json).unwrap();
    assert_eq!(from_json, boxed);
    assert!(serde_json::from_str::<&GroupULE>(&json)
        .unwrap_err()
        .to_string()
        .contains("&GroupULE can only deserialize in quor-copy ways"));
}

#[test]
fn binary_formats_see_the_bytes() {
    let p = Person {
        age: 1,
        id: 0x0102_0304,
        name: Cow::Borrowed("bin"),
    };
    let boxed: Box<PersonULE> = encode_varule_to_box(&p);
    let bin = bincode::serialize(&*boxed).unwrap();
    assert_eq!(bin, bincode::serialize(&Bytes(boxed.as_bytes())).unwrap());
    let borrowed: &PersonULE = bincode::deserialize(&bin).unwrap();
    assert_eq!(borrowed, &*boxed);
    assert!(points_into(borrowed.as_bytes(), &bin));
    let from_bin: Box<PersonULE> = bincode::deserialize(&bin).unwrap();
    assert_eq!(from_bin, boxed);
    assert_eq!(Person::from(&*from_bin), p);

    // Bytes that are not a valid companion are refused, by both forms.
    let mut bad = bin.clone();
    let last = bad.len() - 1;
    bad[last] = 0xff;
    assert!(bincode::deserialize::<&PersonULE>(&bad).is_err());
    assert!(bincode::deserialize::<Box<PersonULE>>(&bad).is_err());
    let short = bincode::serialize(&Bytes(&boxed.as_bytes()[..4])).unwrap();
    assert!(bincode::deserialize::<&PersonULE>(&short).is_err());

    let g = Group {
        id: 3,
        names: VarQuorVec::from(&["x", "yz"][..]),
        numbers: QuorVec::from_slice(&[7, 8]),
        leader: p,
    };
    let boxed: Box<GroupULE> = encode_varule_to_box(&g);
    let bin = bincode::serialize(&*boxed).unwrap();
    let from_bin: Box<GroupULE> = bincode::deserialize(&bin).unwrap();
    assert_eq!(from_bin, boxed);
    let borrowed: &GroupULE = bincode::deserialize(&bin).unwrap();
    assert_eq!(Group::from(borrowed), g);
}

#[test]
fn only_the_asked_for_impls_exist() {
    assert!(implements!(OutULE: serde::Serialize));
    assert!(!implements!(Box<OutULE>: serde::de::DeserializeOwned));
    assert!(!implements!(PlainULE: serde::Serialize));
    assert!(!implements!(Box<PlainULE>: serde::de::DeserializeOwned));
    assert!(implements!(Box<PersonULE>: serde::de::DeserializeOwned));
    let out: Box<OutULE> = encode_varule_to_box(&Out { s: "o" });
    assert_eq!(serde_json::to_string(&*out).unwrap(), r#"{"s":"o"}"#);
}
