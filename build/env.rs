//! The build's environment variables, looked up as the cc crate does.

use std::env;

/// The names `var` is looked up by for `target`, first to last:
/// `<var>_<target>`, `<var>_<target with underscores>`, `HOST_<var>`,
/// `<var>` (the second only when it differs from the first).
pub fn variable_names(var: &str, target: &str) -> Vec<String> {
    let mut names = Vec::new();
    if !target.is_empty() {
        names.push(format!("{}_{}", var, target));
        let underscored = target.replace('-', "_");
        if underscored != target {
            names.push(format!("{}_{}", var, underscored));
        }
    }
    names.push(format!("HOST_{}", var));
    names.push(var.to_string());
    names
}

/// Returns the first of `var`'s names that is set, and its value; ("", "")
/// when none is. A value of only blanks counts as unset unless `keep_empty`
/// (for flags and CXXSTDLIB, where an empty value says "none"). Adds a
/// `rerun-if-env-changed` line for every name to `out`.
pub fn lookup(var: &str, target: &str, keep_empty: bool, out: &mut String) -> (String, String) {
    let mut found = (String::new(), String::new());
    for name in variable_names(var, target) {
        *out += "cargo:rerun-if-env-changed=";
        *out += &name;
        out.push('\n');
        if !found.0.is_empty() {
            continue;
        }
        if let Some(value) = env::var_os(&name) {
            let value = value.to_string_lossy().trim().to_string();
            if keep_empty || !value.is_empty() {
                found = (name, value);
            }
        }
    }
    found
}
