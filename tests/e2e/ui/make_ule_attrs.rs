// Every item-level `quorvec::` attribute error of #[make_ule]. Each one
// replaces the whole output, so the items below do not exist afterwards.
use quorvec_derive::make_ule;

#[make_ule(MalformedDeriveULE)]
#[quorvec::derive]
struct MalformedDerive(u8);

#[make_ule(MalformedSkipULE)]
#[quorvec::derive(Nope)]
#[quorvec::skip_derive = "Ord"]
struct MalformedSkip(u8);

#[make_ule(MalformedFormatULE)]
#[quorvec::format]
struct MalformedFormat(u8);

#[make_ule(TwoFormatsULE)]
#[quorvec::format(A)]
#[quorvec::format(B)]
struct TwoFormats(u8);

#[make_ule(LeftoverULE)]
#[derive(Clone)]
#[quorvec::varule(NameULE)]
struct Leftover(u8);

#[make_ule(MisspeltULE)]
#[quorvec::derives(Debug)]
struct Misspelt(u8);

#[make_ule(UnknownDeriveULE)]
#[quorvec::derive(Debug, Clone)]
struct UnknownDerive(u8);

#[make_ule(SkipToOwnedULE)]
#[quorvec::skip_derive(Ord, ToOwned)]
struct SkipToOwned(u8);

#[make_ule(SkipFromULE)]
#[quorvec::skip_derive(From)]
enum SkipFrom {
    A = 0,
}

#[make_ule(FormatULE)]
#[quorvec::format(MyIndex)]
struct Format(u8);

// Refused at the `#` of the item's first attribute, here a quorvec one.
#[make_ule(SerializeULE)]
#[quorvec::derive(Serialize)]
#[derive(Clone)]
struct Serialize(u8);

#[make_ule(DeserializeULE)]
#[derive(Clone)]
#[quorvec::derive(Debug, Deserialize)]
struct Deserialize(u8);

fn main() {}
