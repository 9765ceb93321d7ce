//! The byte formats as their documentation states them, checked the plain
//! way: one condition at a time, with no shortcut. The target requires the
//! runtime's parsers to accept exactly the buffers these accept, so a faster
//! validator that accepts or rejects one buffer differently is a finding.

/// A `W`-byte little-endian unsigned integer at index position `pos` of
/// `bytes` (counted in indices), or `None` past the end.
fn index(bytes: &[u8], width: usize, pos: usize) -> Option<u64> {
    let start = pos.checked_mul(width)?;
    let field = bytes.get(start..start.checked_add(width)?)?;
    Some(
        field
            .iter()
            .rev()
            .fold(0u64, |value, &byte| (value << 8) | u64::from(byte)),
    )
}

/// A `VarQuorSlice` whose indices are `width` bytes wide: the empty buffer,
/// or a count `n >= 1`, `n` ends that do not decrease, the last one the data
/// length, and then the data, in which every element is accepted by
/// `element`.
pub fn var_slice(bytes: &[u8], width: usize, element: &dyn Fn(&[u8]) -> bool) -> bool {
    if bytes.is_empty() {
        return true;
    }
    let Some(count) = index(bytes, width, 0) else {
        return false;
    };
    if count == 0 {
        return false;
    }
    // (count + 1) * width, in u128 so that no count overflows it.
    let header = (u128::from(count) + 1) * width as u128;
    if header > bytes.len() as u128 {
        return false;
    }
    let data = &bytes[header as usize..];
    let mut start = 0u64;
    for i in 1..=count as usize {
        let end = index(bytes, width, i).expect("inside the header");
        if end < start || end > data.len() as u64 {
            return false;
        }
        if !element(&data[start as usize..end as usize]) {
            return false;
        }
        start = end;
    }
    start == data.len() as u64
}

/// The byte ranges of the fields of a `MultiFieldsULE` of `fields` fields
/// with `width`-byte indices, or `None` when the layout is invalid: `fields -
/// 1` ends that do not decrease and lie within the data, the last field
/// running to the end of the data; with no field, only the empty buffer.
pub fn multi_fields(
    bytes: &[u8],
    fields: usize,
    width: usize,
) -> Option<Vec<std::ops::Range<usize>>> {
    if fields == 0 {
        return bytes.is_empty().then(Vec::new);
    }
    let header = (fields - 1) * width;
    let data_len = bytes.len().checked_sub(header)?;
    let mut ranges = Vec::with_capacity(fields);
    let mut start = 0usize;
    for i in 0..fields - 1 {
        let end = index(bytes, width, i)?;
        if end < start as u64 || end > data_len as u64 {
            return None;
        }
        ranges.push(header + start..header + end as usize);
        start = end as usize;
    }
    ranges.push(header + start..bytes.len());
    Some(ranges)
}

/// A valid UTF-8 string.
pub fn utf8(bytes: &[u8]) -> bool {
    std::str::from_utf8(bytes).is_ok()
}

/// A sequence of `size`-byte values each accepted by `value`.
pub fn fixed(bytes: &[u8], size: usize, value: impl Fn(&[u8]) -> bool) -> bool {
    bytes.len() % size == 0 && bytes.chunks_exact(size).all(value)
}

/// A `char` in 3 little-endian bytes: a Unicode scalar value.
pub fn char3(bytes: &[u8]) -> bool {
    char::from_u32(u32::from_le_bytes([bytes[0], bytes[1], bytes[2], 0])).is_some()
}

/// A `bool`: 0 or 1.
pub fn bool1(bytes: &[u8]) -> bool {
    bytes[0] <= 1
}

/// The companion of `Record`: `id` (2 bytes), `flag` (1), `mark` (3), then a
/// `MultiFieldsULE` of 4 fields with 2-byte indices: `title` (UTF-8),
/// `numbers` (4-byte values), `words` (a `VarQuorSlice<str>` with 2-byte
/// indices) and `blob` (any bytes).
pub fn record(bytes: &[u8]) -> bool {
    const PREFIX: usize = 2 + 1 + 3;
    if bytes.len() < PREFIX || !bool1(&bytes[2..3]) || !char3(&bytes[3..6]) {
        return false;
    }
    let tail = &bytes[PREFIX..];
    let Some(fields) = multi_fields(tail, 4, 2) else {
        return false;
    };
    utf8(&tail[fields[0].clone()])
        && fixed(&tail[fields[1].clone()], 4, |_| true)
        && var_slice(&tail[fields[2].clone()], 2, &utf8)
}

/// The companion of `Wide`: `key` (4 bytes), then a `MultiFieldsULE` of 2
/// fields with 4-byte indices: `name` (UTF-8) and `values` (4-byte values).
pub fn wide(bytes: &[u8]) -> bool {
    let Some(tail) = bytes.get(4..) else {
        return false;
    };
    let Some(fields) = multi_fields(tail, 2, 4) else {
        return false;
    };
    utf8(&tail[fields[0].clone()]) && fixed(&tail[fields[1].clone()], 4, |_| true)
}

/// The companion of `Person`: `age` (1 byte), then `name` (UTF-8) to the
/// end.
pub fn person(bytes: &[u8]) -> bool {
    !bytes.is_empty() && utf8(&bytes[1..])
}
