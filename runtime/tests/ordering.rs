//! The containers order, compare and hash exactly as the `Vec` of their
//! elements does: lexicographically, element by element in value order. Not
//! length first, not reversed, and not by their bytes (little-endian numbers
//! and the index in front of variable-size elements sort differently).
//!
//! Sorted stored data relies on this: a sorted `VarQuorVec` searched with
//! `binary_search_by`, the keys of a map, the order of a `make_varule`
//! companion. Every table below is compared pair by pair, against every other
//! case and itself, in both the owning and the borrowing form.

use std::collections::hash_map::DefaultHasher;
use std::fmt::Debug;
use std::hash::{Hash, Hasher};

use quorvec::ule::{AsULE, VarULE};
use quorvec::vecs::{Index16, Index32, VarQuorVecFormat};
use quorvec::{QuorSlice, QuorVec, VarQuorCow, VarQuorSlice, VarQuorVec};

/// A hasher that keeps every byte it is fed, so that two values can be seen
/// to feed the same bytes (the length, then each element), which is what
/// makes them hash alike under any hasher that reads its input as one stream.
#[derive(Default)]
struct ByteStream(Vec<u8>);

impl Hasher for ByteStream {
    fn write(&mut self, bytes: &[u8]) {
        self.0.extend_from_slice(bytes);
    }

    fn finish(&self) -> u64 {
        unreachable!("only the bytes are compared")
    }
}

fn fed_bytes<T: Hash + ?Sized>(value: &T) -> Vec<u8> {
    let mut stream = ByteStream::default();
    value.hash(&mut stream);
    stream.0
}

fn hash_of<T: Hash + ?Sized>(value: &T) -> u64 {
    let mut hasher = DefaultHasher::new();
    value.hash(&mut hasher);
    hasher.finish()
}

/// Compares every pair of `cases` (each a model `Vec` and the container that
/// holds the same elements) both ways: `cmp`, `partial_cmp`, `==` and `!=`
/// give the model's answers; containers with equal models hash equal; each
/// container feeds a hasher the bytes its model feeds.
fn assert_orders_as_models<M, C>(what: &str, cases: &[(M, C)])
where
    M: Ord + Hash + Debug,
    C: Ord + Hash + Debug,
{
    for (model, container) in cases {
        assert_eq!(
            fed_bytes(container),
            fed_bytes(model),
            "{what}: {container:?} hashes other bytes than {model:?}"
        );
    }
    for (model_a, a) in cases {
        for (model_b, b) in cases {
            let expected = model_a.cmp(model_b);
            let context = format!("{what}: {a:?} against {b:?}");
            assert_eq!(a.cmp(b), expected, "cmp, {context}");
            assert_eq!(a.partial_cmp(b), Some(expected), "partial_cmp, {context}");
            assert_eq!(a == b, model_a == model_b, "eq, {context}");
            assert_eq!(a != b, model_a != model_b, "ne, {context}");
            if model_a == model_b {
                assert_eq!(hash_of(a), hash_of(b), "hash, {context}");
            }
        }
    }
}

/// Asserts that a table holds the pairs that tell value order apart from the
/// orders a faulty comparison could use: a proper prefix (shorter is smaller),
/// a longer sequence that is smaller (not length first), two sequences of
/// equal length that differ, and a pair whose encodings `bytes` sort the
/// other way round (not byte order); any two different sequences tell value
/// order from its reverse. Without them, a container ordered in one of those
/// ways would pass the comparisons above.
fn assert_table_separates<E: Ord + Debug>(what: &str, models: &[Vec<E>], bytes: &[&[u8]]) {
    let pairs = || (0..models.len()).flat_map(|i| (0..models.len()).map(move |j| (i, j)));
    let has = |test: &dyn Fn(usize, usize) -> bool| pairs().any(|(i, j)| test(i, j));
    assert!(
        has(&|i, j| models[i].len() < models[j].len() && models[j].starts_with(&models[i])),
        "{what}: no proper prefix in {models:?}"
    );
    assert!(
        has(&|i, j| models[i].len() > models[j].len() && models[i] < models[j]),
        "{what}: no longer but smaller sequence in {models:?}"
    );
    assert!(
        has(&|i, j| models[i].len() == models[j].len() && models[i] < models[j]),
        "{what}: no two different sequences of one length in {models:?}"
    );
    assert!(
        has(&|i, j| models[i] < models[j] && bytes[i] > bytes[j]),
        "{what}: the bytes of {models:?} sort as their values do"
    );
}

// ---------------------------------------------------------------------------
// QuorSlice<T> and QuorVec<T> against Vec<T>.

/// Checks `QuorVec<T>` (owning and borrowing), `&QuorSlice<T>` and
/// `VarQuorCow<QuorSlice<T>>` (borrowed and boxed) holding each of `models`.
fn check_quor<T>(what: &str, models: &[Vec<T>])
where
    T: AsULE + Ord + Hash + Debug + Copy + 'static,
{
    let owned: Vec<QuorVec<'static, T>> = models.iter().map(|m| QuorVec::from_slice(m)).collect();
    let bytes: Vec<&[u8]> = owned.iter().map(|v| v.as_bytes()).collect();
    assert_table_separates(what, models, &bytes);

    let mut vecs = Vec::new();
    for (model, vec) in models.iter().zip(&owned) {
        let borrowed = QuorVec::<T>::parse_bytes(vec.as_bytes()).unwrap();
        assert!(vec.is_owned() && !borrowed.is_owned());
        vecs.push((model, vec.clone()));
        vecs.push((model, borrowed));
    }
    assert_orders_as_models(&format!("QuorVec<{what}>"), &vecs);

    let slices: Vec<(&Vec<T>, &QuorSlice<T>)> = models
        .iter()
        .zip(owned.iter().map(|v| v.as_slice()))
        .collect();
    assert_orders_as_models(&format!("QuorSlice<{what}>"), &slices);

    let mut cows = Vec::new();
    for (model, slice) in &slices {
        cows.push((*model, VarQuorCow::new_borrowed(*slice)));
        cows.push((*model, VarQuorCow::new_owned(slice.to_boxed())));
    }
    assert_orders_as_models(&format!("VarQuorCow<QuorSlice<{what}>>"), &cows);
}

#[test]
fn quor_containers_of_numbers_order_by_value_not_by_little_endian_bytes() {
    // -1 is stored [ff, ff] and 1 is [01, 00]; 256 is [00, 01].
    check_quor::<i16>(
        "i16",
        &[
            vec![],
            vec![0],
            vec![1],
            vec![-1],
            vec![256],
            vec![-256],
            vec![i16::MIN],
            vec![i16::MAX],
            vec![1, 1],
            vec![-1, 0],
            vec![1, -1],
            vec![-1, 5, 0],
            vec![0, 1, 2],
        ],
    );
    check_quor::<i32>(
        "i32",
        &[
            vec![],
            vec![-1],
            vec![1],
            vec![-65_536],
            vec![65_536],
            vec![i32::MIN],
            vec![i32::MAX],
            vec![1, -1],
            vec![-1, 1],
            vec![1, 256],
            vec![0, 0, 0],
        ],
    );
    // 256 is stored [00, 01], 1 is [01, 00].
    check_quor::<u16>(
        "u16",
        &[
            vec![],
            vec![0],
            vec![1],
            vec![255],
            vec![256],
            vec![u16::MAX],
            vec![1, 256],
            vec![256, 1],
            vec![256, 0],
            vec![0, 0],
        ],
    );
    // 'a' is stored [61, 00, 00], 'Ā' (U+0100) is [00, 01, 00].
    check_quor::<char>(
        "char",
        &[
            vec![],
            vec!['\0'],
            vec!['a'],
            vec!['\u{100}'],
            vec!['é'],
            vec!['\u{FFFF}', 'a'],
            vec!['\u{10FFFF}'],
            vec!['a', 'b'],
            vec!['a', 'b', 'c'],
            vec!['b', 'a'],
        ],
    );
}

// ---------------------------------------------------------------------------
// VarQuorSlice<T, F> and VarQuorVec<T, F> against Vec<...>.

/// Checks `VarQuorVec<T, F>` (owning and borrowing), `&VarQuorSlice<T, F>`
/// and `VarQuorCow<VarQuorSlice<T, F>>` (borrowed and boxed), each holding
/// the elements of one of `models` as `encode` builds it.
fn check_var<T, F, E>(
    what: &str,
    models: &[Vec<E>],
    encode: impl Fn(&Vec<E>) -> VarQuorVec<'static, T, F>,
) where
    T: VarULE + Ord + Hash + Debug + ?Sized,
    F: VarQuorVecFormat,
    E: Ord + Hash + Debug,
{
    let what = format!("{what}, {}", std::any::type_name::<F>());
    let owned: Vec<VarQuorVec<'static, T, F>> = models.iter().map(encode).collect();
    let bytes: Vec<&[u8]> = owned.iter().map(|v| v.as_bytes()).collect();
    assert_table_separates(&what, models, &bytes);

    let mut vecs = Vec::new();
    for (model, vec) in models.iter().zip(&owned) {
        assert_eq!(vec.len(), model.len());
        let borrowed = VarQuorVec::<T, F>::parse_bytes(vec.as_bytes()).unwrap();
        assert!(!borrowed.is_owned());
        vecs.push((model, vec.clone()));
        vecs.push((model, borrowed));
    }
    assert_orders_as_models(&format!("VarQuorVec ({what})"), &vecs);

    let slices: Vec<(&Vec<E>, &VarQuorSlice<T, F>)> = models
        .iter()
        .zip(owned.iter().map(|v| v.as_slice()))
        .collect();
    assert_orders_as_models(&format!("VarQuorSlice ({what})"), &slices);

    let mut cows = Vec::new();
    for (model, slice) in &slices {
        cows.push((*model, VarQuorCow::new_borrowed(*slice)));
        cows.push((*model, VarQuorCow::new_owned(slice.to_boxed())));
    }
    assert_orders_as_models(&format!("VarQuorCow<VarQuorSlice> ({what})"), &cows);
}

/// Sequences of strings: the encoding of each starts with the count and the
/// ends of the elements, so ["b"] has smaller bytes than ["a", "b", "c"] and
/// than ["aa"].
fn string_models() -> Vec<Vec<String>> {
    let cases: &[&[&str]] = &[
        &[],
        &[""],
        &["", ""],
        &["a"],
        &["a", ""],
        &["", "a"],
        &["a", "b"],
        &["ab"],
        &["a", "b", "c"],
        &["a", "c"],
        &["b", "a"],
        &["b"],
        &["aa"],
        &["é"],
        &["e", "\u{301}"],
        &["z"],
        &["日本", "語"],
        &["\u{FFFF}"],
        &["\u{10000}"],
    ];
    cases
        .iter()
        .map(|case| case.iter().map(|s| s.to_string()).collect())
        .collect()
}

fn byte_models() -> Vec<Vec<Vec<u8>>> {
    let cases: &[&[&[u8]]] = &[
        &[],
        &[&[]],
        &[&[], &[]],
        &[&[0]],
        &[&[0], &[]],
        &[&[0, 0]],
        &[&[0, 255]],
        &[&[1]],
        &[&[255]],
        &[&[0], &[1]],
        &[&[1], &[0]],
        &[&[0], &[1], &[2]],
        &[&[2]],
        &[&[1, 0], &[0]],
    ];
    cases
        .iter()
        .map(|case| case.iter().map(|b| b.to_vec()).collect())
        .collect()
}

fn check_strings_and_bytes<F: VarQuorVecFormat>() {
    check_var::<str, F, String>("str", &string_models(), |m| VarQuorVec::from(m));
    check_var::<[u8], F, Vec<u8>>("[u8]", &byte_models(), |m| VarQuorVec::from(m));
}

#[test]
fn var_containers_of_strings_and_bytes_order_as_vecs() {
    check_strings_and_bytes::<Index16>();
    check_strings_and_bytes::<Index32>();
}

/// Nested: sequences of sequences of strings, with the inner and outer index
/// formats chosen apart.
fn check_nested<Outer: VarQuorVecFormat, Inner: VarQuorVecFormat>() {
    let cases: &[&[&[&str]]] = &[
        &[],
        &[&[]],
        &[&[], &[]],
        &[&[""]],
        &[&["a"]],
        &[&["a"], &[]],
        &[&[], &["a"]],
        &[&["a", "b"]],
        &[&["a"], &["b"]],
        &[&["a", "b"], &["c"]],
        &[&["a"], &["b"], &["c"]],
        &[&["b"]],
        &[&["ab"]],
        &[&["é"], &["a"]],
    ];
    let models: Vec<Vec<Vec<String>>> = cases
        .iter()
        .map(|case| {
            case.iter()
                .map(|inner| inner.iter().map(|s| s.to_string()).collect())
                .collect()
        })
        .collect();
    check_var::<VarQuorSlice<str, Inner>, Outer, Vec<String>>(
        &format!("VarQuorSlice<str, {}>", std::any::type_name::<Inner>()),
        &models,
        |m| VarQuorVec::from(m),
    );
}

/// Sequences of sequences of numbers whose bytes sort otherwise.
fn check_nested_numbers<F: VarQuorVecFormat>() {
    let cases: &[&[&[i16]]] = &[
        &[],
        &[&[]],
        &[&[], &[]],
        &[&[-1]],
        &[&[1]],
        &[&[256]],
        &[&[-1], &[]],
        &[&[-1, 1]],
        &[&[1], &[-1]],
        &[&[1, -1], &[0]],
        &[&[2]],
    ];
    let models: Vec<Vec<Vec<i16>>> = cases
        .iter()
        .map(|case| case.iter().map(|inner| inner.to_vec()).collect())
        .collect();
    check_var::<QuorSlice<i16>, F, Vec<i16>>("QuorSlice<i16>", &models, |m| {
        let inner: Vec<QuorVec<'static, i16>> = m.iter().map(|v| QuorVec::from_slice(v)).collect();
        VarQuorVec::from(&inner)
    });
}

#[test]
fn nested_var_containers_order_as_nested_vecs() {
    check_nested::<Index16, Index16>();
    check_nested::<Index16, Index32>();
    check_nested::<Index32, Index16>();
    check_nested::<Index32, Index32>();
    check_nested_numbers::<Index16>();
    check_nested_numbers::<Index32>();
}

// ---------------------------------------------------------------------------
// VarQuorCow of single values.

#[test]
fn var_quor_cows_order_as_their_values() {
    let strings = [
        "",
        "a",
        "aa",
        "ab",
        "b",
        "é",
        "e\u{301}",
        "z",
        "日本",
        "\u{FFFF}",
        "\u{10000}",
    ];
    let mut cows = Vec::new();
    for s in strings {
        cows.push((s.to_string(), VarQuorCow::<str>::new_borrowed(s)));
        cows.push((s.to_string(), VarQuorCow::<str>::new_owned(Box::from(s))));
    }
    assert_orders_as_models("VarQuorCow<str>", &cows);

    let byte_strings: [&[u8]; 8] = [&[], &[0], &[0, 0], &[0, 255], &[1], &[1, 0], &[128], &[255]];
    let mut cows = Vec::new();
    for b in byte_strings {
        cows.push((b.to_vec(), VarQuorCow::<[u8]>::new_borrowed(b)));
        cows.push((b.to_vec(), VarQuorCow::<[u8]>::new_owned(Box::from(b))));
    }
    assert_orders_as_models("VarQuorCow<[u8]>", &cows);
}

#[test]
fn sorting_and_binary_search_find_what_the_vecs_find() {
    // What sorted stored data relies on: a list sorted by the containers'
    // order is the list sorted by the values', and a binary search over it
    // finds each value where a search over the values finds it.
    let mut models = string_models();
    let mut vecs: Vec<VarQuorVec<'static, str>> =
        models.iter().rev().map(VarQuorVec::from).collect();
    vecs.sort();
    models.sort();
    let sorted: Vec<Vec<String>> = vecs
        .iter()
        .map(|v| v.iter().map(str::to_string).collect())
        .collect();
    assert_eq!(sorted, models);
    for (i, vec) in vecs.iter().enumerate() {
        assert_eq!(
            vecs.binary_search_by(|probe| probe.as_slice().cmp(vec)),
            Ok(i),
            "{vec:?}"
        );
    }

    let keys: Vec<Vec<i16>> = vec![
        vec![-300],
        vec![-1],
        vec![-1, 0],
        vec![0],
        vec![1],
        vec![256],
    ];
    let stored: VarQuorVec<QuorSlice<i16>> =
        keys.iter().map(|k| QuorVec::<i16>::from_slice(k)).collect();
    assert!(stored.iter().zip(stored.iter().skip(1)).all(|(a, b)| a < b));
    for (i, key) in keys.iter().enumerate() {
        let probe = QuorVec::<i16>::from_slice(key);
        let found = stored
            .iter()
            .collect::<Vec<_>>()
            .binary_search_by(|e| e.cmp(&probe.as_slice()));
        assert_eq!(found, Ok(i), "{key:?}");
    }
}
