//! Helpers shared by the end-to-end test files (each includes this module
//! with `#[macro_use] mod common;`).

/// Answers at compile time whether a type implements a trait:
/// `implements!(T: Trait)`. The inherent constant exists only when the bound
/// holds; otherwise the blanket trait's constant is found instead.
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
