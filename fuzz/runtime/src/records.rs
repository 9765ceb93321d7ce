//! The `make_varule` types whose companions the target parses: a record with
//! several variable-size fields among sized ones (the multi-field form, with
//! the default and the wide index format) and one with a single variable-size
//! field.
//!
//! The user types serialise by hand as tuples (serde without its derive
//! macro): only human-readable formats use these impls, through the
//! companions' `Serialize` and `Deserialize` impls, which the macro generates.

use std::borrow::Cow;

use quorvec::{QuorVec, VarQuorVec};
use quorvec_derive::make_varule;
use serde::{Deserialize, Deserializer, Serialize, Serializer};

/// Four variable-size fields (a string, a `QuorVec<u32>`, a `VarQuorVec<str>`
/// and bytes) among three sized ones whose unaligned forms validate their
/// bytes (`bool`, `char`) or do not (`u16`).
#[make_varule(RecordULE)]
#[quorvec::derive(Debug, Hash, Serialize, Deserialize)]
#[derive(Clone, Debug, PartialEq, Eq, PartialOrd, Ord)]
pub struct Record<'a> {
    pub id: u16,
    pub title: Cow<'a, str>,
    pub flag: bool,
    pub numbers: QuorVec<'a, u32>,
    pub words: VarQuorVec<'a, str>,
    pub mark: char,
    pub blob: Cow<'a, [u8]>,
}

/// Two variable-size fields indexed with `Index32`.
#[make_varule(WideULE)]
#[quorvec::format(quorvec::vecs::Index32)]
#[quorvec::derive(Debug, Hash)]
#[derive(Clone, Debug, PartialEq, Eq, PartialOrd, Ord)]
pub struct Wide<'a> {
    pub key: u32,
    pub name: &'a str,
    pub values: QuorVec<'a, u32>,
}

/// One variable-size field: the companion ends in `str` itself.
#[make_varule(PersonULE)]
#[quorvec::derive(Debug, Hash, Serialize, Deserialize)]
#[derive(Clone, Debug, PartialEq, Eq, PartialOrd, Ord)]
pub struct Person<'a> {
    pub age: u8,
    pub name: Cow<'a, str>,
}

type RecordTuple = (u16, String, bool, Vec<u32>, Vec<String>, char, Vec<u8>);

impl Serialize for Record<'_> {
    fn serialize<S: Serializer>(&self, serializer: S) -> Result<S::Ok, S::Error> {
        let words: Vec<&str> = self.words.iter().collect();
        let tuple = (
            self.id,
            &*self.title,
            self.flag,
            self.numbers.to_vec(),
            words,
            self.mark,
            &*self.blob,
        );
        tuple.serialize(serializer)
    }
}

impl<'de> Deserialize<'de> for Record<'static> {
    fn deserialize<D: Deserializer<'de>>(deserializer: D) -> Result<Self, D::Error> {
        let (id, title, flag, numbers, words, mark, blob) = RecordTuple::deserialize(deserializer)?;
        Ok(Record {
            id,
            title: Cow::Owned(title),
            flag,
            numbers: QuorVec::from_values(numbers),
            words: VarQuorVec::from(&words),
            mark,
            blob: Cow::Owned(blob),
        })
    }
}

impl Serialize for Person<'_> {
    fn serialize<S: Serializer>(&self, serializer: S) -> Result<S::Ok, S::Error> {
        (self.age, &*self.name).serialize(serializer)
    }
}

impl<'de> Deserialize<'de> for Person<'static> {
    fn deserialize<D: Deserializer<'de>>(deserializer: D) -> Result<Self, D::Error> {
        let (age, name) = <(u8, String)>::deserialize(deserializer)?;
        Ok(Person {
            age,
            name: Cow::Owned(name),
        })
    }
}
