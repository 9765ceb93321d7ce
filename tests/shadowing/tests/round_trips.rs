//! The checks of the library under std, and serde's binary path (bincode),
//! which needs std: a companion serialises as its bytes, deserialises
//! borrowed from a slice and into a box.

use quorvec::ule::VarULE;
use quorvec_shadowing::shadowed::{RouteULE, StationULE};
use quorvec_shadowing::{encoded, CHECKS};

#[test]
fn every_check_passes() {
    for (name, check) in CHECKS {
        assert_eq!(check(), Ok(()), "{name}");
    }
}

#[test]
fn bincode_round_trips_by_bytes() {
    let (station, route) = encoded();
    let station_ule = StationULE::parse_bytes(&station).unwrap();
    let route_ule = RouteULE::parse_bytes(&route).unwrap();

    let bin = bincode::serialize(station_ule).unwrap();
    assert_eq!(
        bincode::serialize(&station[..]).unwrap(),
        bin,
        "a station as its bytes"
    );
    let borrowed: &StationULE = bincode::deserialize(&bin).unwrap();
    assert_eq!(borrowed, station_ule);
    assert_eq!(
        borrowed.as_bytes().as_ptr(),
        bin[8..].as_ptr(),
        "borrowed from the input"
    );
    let boxed: Box<StationULE> = bincode::deserialize(&bin).unwrap();
    assert_eq!(&*boxed, station_ule);

    let bin = bincode::serialize(route_ule).unwrap();
    let borrowed: &RouteULE = bincode::deserialize(&bin).unwrap();
    assert_eq!(borrowed, route_ule);
    let boxed: Box<RouteULE> = bincode::deserialize(&bin).unwrap();
    assert_eq!(&*boxed, route_ule);

    // Bytes that are not a valid companion are refused, borrowed or boxed.
    let bad = bincode::serialize(&station[..1]).unwrap();
    assert!(bincode::deserialize::<&StationULE>(&bad).is_err());
    assert!(bincode::deserialize::<Box<StationULE>>(&bad).is_err());
}
