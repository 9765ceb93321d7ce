//! A `make_varule` companion orders as its user type does, also where its
//! bytes sort otherwise: a negative `i16` is stored little-endian, so
//! `[-1]` ([ff, ff]) has greater bytes than `[1]` ([01, 00]), and 256
//! ([00, 01]) smaller bytes than 1. Sorted stored companions (a sorted
//! `VarQuorVec` searched with `binary_search_by`, the keys of a map) give
//! the lookups the user values would.

use std::borrow::Cow;
use std::cmp::Ordering;
use std::fmt::Debug;

use quorvec::ule::{encode_varule_to_box, EncodeAsVarULE, VarULE};
use quorvec::{QuorVec, VarQuorVec};
use quorvec_derive::make_varule;

/// Several unsized fields: the multi-field form. The `QuorVec` comes first,
/// so that its order decides between most pairs.
#[make_varule(ReadingULE)]
#[derive(Clone, Debug, PartialEq, Eq, PartialOrd, Ord)]
struct Reading<'a> {
    offsets: QuorVec<'a, i16>,
    site: i16,
    label: Cow<'a, str>,
}

/// One unsized field after a sized one: the single-field form, whose tail is
/// the `QuorSlice<i16>` itself.
#[make_varule(SeriesULE)]
#[derive(Clone, Debug, PartialEq, Eq, PartialOrd, Ord)]
struct Series<'a> {
    base: i16,
    values: QuorVec<'a, i16>,
}

/// Offsets whose value order and byte order differ: negative against
/// positive, 256 against 1, a proper prefix, and a longer list that is
/// smaller.
const OFFSETS: &[&[i16]] = &[
    &[],
    &[-1],
    &[1],
    &[256],
    &[-256],
    &[i16::MIN],
    &[-1, 0],
    &[1, -1],
    &[1, 256],
];

fn reading(offsets: &[i16], site: i16, label: &'static str) -> Reading<'static> {
    Reading {
        offsets: QuorVec::from_slice(offsets),
        site,
        label: Cow::Borrowed(label),
    }
}

fn readings() -> Vec<Reading<'static>> {
    let mut all = Vec::new();
    for offsets in OFFSETS {
        for site in [-1i16, 1, 256] {
            for label in ["", "a", "é"] {
                all.push(reading(offsets, site, label));
            }
        }
    }
    all
}

fn series() -> Vec<Series<'static>> {
    let mut all = Vec::new();
    for offsets in OFFSETS {
        for base in [i16::MIN, -1, 0, 1, 256] {
            all.push(Series {
                base,
                values: QuorVec::from_slice(offsets),
            });
        }
    }
    all
}

/// Checks, for every pair of `values` and their encoded companions, that the
/// companions' `cmp` and `partial_cmp` give the user type's `Ord` and their
/// `==` its equality; that some pair's bytes sort the other way round (so
/// that the check tells value order from byte order); and that the
/// companions sorted, or stored sorted in a `VarQuorVec` and searched, come
/// in the user values' order.
fn check_companion_order<U, C>(values: &[U])
where
    U: Ord + Debug + Clone + EncodeAsVarULE<C>,
    C: VarULE + Ord + ?Sized,
{
    let boxes: Vec<Box<C>> = values.iter().map(encode_varule_to_box).collect();
    let mut bytes_disagree = false;
    for (a, box_a) in values.iter().zip(&boxes) {
        for (b, box_b) in values.iter().zip(&boxes) {
            let expected = a.cmp(b);
            assert_eq!(
                (**box_a).cmp(&**box_b),
                expected,
                "cmp, {a:?} against {b:?}"
            );
            assert_eq!(
                (**box_a).partial_cmp(&**box_b),
                Some(expected),
                "partial_cmp, {a:?} against {b:?}"
            );
            assert_eq!(**box_a == **box_b, a == b, "eq, {a:?} against {b:?}");
            bytes_disagree |= expected != Ordering::Equal
                && box_a.as_bytes().cmp(box_b.as_bytes()) == expected.reverse();
        }
    }
    assert!(
        bytes_disagree,
        "the companions' bytes sort as the values do"
    );

    let mut sorted_values: Vec<U> = values.to_vec();
    sorted_values.sort();

    // Sorting the companions, from the values' order reversed and rotated,
    // puts the values in order.
    let mut order: Vec<usize> = (0..values.len()).rev().collect();
    order.rotate_left(values.len() / 3);
    order.sort_by(|&i, &j| boxes[i].cmp(&boxes[j]));
    let by_companions: Vec<&U> = order.iter().map(|&i| &values[i]).collect();
    assert_eq!(by_companions, sorted_values.iter().collect::<Vec<_>>());

    // A VarQuorVec of the sorted values is in order by the companions' Ord,
    // and a binary search by it finds each value at its place.
    let stored: VarQuorVec<C> = VarQuorVec::from(&sorted_values[..]);
    let elements: Vec<&C> = stored.to_vec();
    assert!(elements.windows(2).all(|w| w[0] < w[1]));
    for (i, value) in sorted_values.iter().enumerate() {
        let probe: Box<C> = encode_varule_to_box(value);
        let found = elements.binary_search_by(|e| (*e).cmp(&*probe));
        assert_eq!(found, Ok(i), "searching for {value:?}");
    }
}

#[test]
fn companions_order_as_the_values_where_little_endian_bytes_do_not() {
    // The fault this guards against, on one pair: -1 sorts before 1, but its
    // encoding sorts after.
    let low = reading(&[-1], 0, "a");
    let high = reading(&[1], 0, "a");
    let (low_ule, high_ule): (Box<ReadingULE>, Box<ReadingULE>) =
        (encode_varule_to_box(&low), encode_varule_to_box(&high));
    assert!(low < high && low_ule.as_bytes() > high_ule.as_bytes());
    assert_eq!((*low_ule).cmp(&*high_ule), Ordering::Less);

    check_companion_order::<Reading, ReadingULE>(&readings());
    check_companion_order::<Series, SeriesULE>(&series());
}

#[test]
fn var_quor_vecs_of_companions_order_as_vecs_of_the_values() {
    // The runtime's container order over the companions' order: lists of
    // readings, with a proper prefix, a longer list that is smaller, and
    // elements whose bytes sort the other way round.
    let minus = reading(&[-1], 1, "a");
    let plus = reading(&[1], 1, "a");
    let wide = reading(&[256], -1, "");
    let lists: Vec<Vec<Reading<'static>>> = vec![
        vec![],
        vec![minus.clone()],
        vec![minus.clone(), plus.clone()],
        vec![minus.clone(), wide.clone()],
        vec![plus.clone()],
        vec![plus.clone(), minus.clone()],
        vec![wide.clone()],
        vec![minus.clone(), minus.clone(), minus.clone()],
    ];
    let vecs: Vec<VarQuorVec<'static, ReadingULE>> =
        lists.iter().map(|l| VarQuorVec::from(&l[..])).collect();
    for (a, vec_a) in lists.iter().zip(&vecs) {
        for (b, vec_b) in lists.iter().zip(&vecs) {
            assert_eq!(vec_a.cmp(vec_b), a.cmp(b), "{a:?} against {b:?}");
            assert_eq!(
                vec_a.partial_cmp(vec_b),
                Some(a.cmp(b)),
                "{a:?} against {b:?}"
            );
            assert_eq!(vec_a == vec_b, a == b, "{a:?} against {b:?}");
        }
    }
}
