#!/usr/bin/env python3
"""Checks that CMake says what the code uses.

For every library of the project (add_library(zelvitor_NAME ...)) and every
program in tools/: the project libraries, Qt modules and system libraries
that its files include must be exactly those it links, PUBLIC when a header
of its own includes them, PRIVATE otherwise. And no imported target is made
GLOBAL. Prints each difference and exits 1 when there is one.

Usage: scripts/check-layout.py [SOURCE_DIR] [QT_INCLUDE_DIR]
"""
import os
import re
import sys

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..'))
QT_INCLUDE = sys.argv[2] if len(sys.argv) > 2 else '/usr/include/x86_64-linux-gnu/qt6'

# System headers and the imported target that provides them.
SYSTEM = [
    (re.compile(r'^mosquitto\.h$'), 'PkgConfig::MOSQUITTO'),
    (re.compile(r'^openssl/'), 'OpenSSL::SSL'),
    (re.compile(r'^libudev\.h$'), 'PkgConfig::LIBUDEV'),
    (re.compile(r'^systemd/'), 'PkgConfig::SYSTEMD'),
    (re.compile(r'^xcb/'), 'PkgConfig::XCB'),
    (re.compile(r'^pty\.h$'), 'util'),
]
# Library folders whose own files are not part of the check: tests and
# helpers for them are linked as the tests need.
SKIP = {'tests', 'testsupport', 'bench', 'fuzz', 'build', 'packaging'}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
COMMENT = re.compile(r'#[^\n]*')


def qt_module(header, cache={}):
    """The Qt module (Qt6::Core...) that has this header, or None."""
    if header in cache:
        return cache[header]
    found = None
    if '/' in header:
        top = header.split('/')[0]
        if top.startswith('Qt') and os.path.isdir(os.path.join(QT_INCLUDE, top)):
            found = top
    elif header.startswith('Q'):
        for module in sorted(os.listdir(QT_INCLUDE)):
            if os.path.isfile(os.path.join(QT_INCLUDE, module, header)):
                found = module
                break
    result = 'Qt6::' + found[2:] if found else None
    cache[header] = result
    return result


def cmake_calls(text, command):
    """The argument lists of every call of `command` in a CMake text."""
    text = COMMENT.sub('', text)
    calls = []
    for m in re.finditer(r'\b' + command + r'\s*\(', text):
        depth, i = 1, m.end()
        while depth and i < len(text):
            depth += {'(': 1, ')': -1}.get(text[i], 0)
            i += 1
        calls.append(text[m.end():i - 1].split())
    return calls


def main():
    folders = sorted(d for d in os.listdir(ROOT)
                     if os.path.isfile(os.path.join(ROOT, d, 'CMakeLists.txt')) and d not in SKIP)
    # Which folder holds each header of the project.
    header_home = {}
    targets = {}  # target -> folder
    for d in folders:
        for f in os.listdir(os.path.join(ROOT, d)):
            if f.endswith('.h'):
                header_home.setdefault(f, d)
        cmake = open(os.path.join(ROOT, d, 'CMakeLists.txt')).read()
        for args in cmake_calls(cmake, 'add_library') + cmake_calls(cmake, 'add_executable'):
            if args and args[0].startswith(('zelvitor', 'make_')) and 'IMPORTED' not in args:
                targets[args[0]] = d
    library_of = {d: t for t, d in targets.items() if t.startswith('zelvitor_')}

    problems = []
    for d in folders:
        cmake = open(os.path.join(ROOT, d, 'CMakeLists.txt')).read()
        if re.search(r'\bGLOBAL\b', COMMENT.sub('', cmake)):
            problems.append(f'{d}/CMakeLists.txt: an imported target is made GLOBAL; '
                            'link it by name where it is used')
        for target in [t for t, home in targets.items() if home == d]:
            linked = {}
            for args in cmake_calls(cmake, 'target_link_libraries'):
                if not args or args[0] != target:
                    continue
                scope = 'PUBLIC' if target.startswith('zelvitor_') else 'PRIVATE'
                for a in args[1:]:
                    if a in ('PUBLIC', 'PRIVATE', 'INTERFACE'):
                        scope = a
                    else:
                        linked[a] = scope
            sources = [f for f in os.listdir(os.path.join(ROOT, d)) if f.endswith(('.h', '.cpp'))]
            if target.startswith('make_') or d == 'tools':
                sources = [f for f in sources if f.startswith(target)]
            if target == 'zelvitor':
                sources = ['main.cpp']
            elif d == 'window':
                sources = [f for f in sources if f != 'main.cpp']
            needed = {}
            for f in sources:
                text = open(os.path.join(ROOT, d, f)).read()
                public = f.endswith('.h') and target.startswith('zelvitor_')
                for kind, name in INCLUDE.findall(text):
                    dep = None
                    if kind == '"':
                        home = header_home.get(os.path.basename(name))
                        # A program links the library of its own folder.
                        if home and (home != d or not target.startswith('zelvitor_')):
                            dep = library_of.get(home)
                    else:
                        dep = qt_module(name)
                        if not dep:
                            for pattern, imported in SYSTEM:
                                if pattern.search(name):
                                    dep = imported
                    if dep:
                        if public or needed.get(dep) == 'PUBLIC':
                            needed[dep] = 'PUBLIC'
                        else:
                            needed.setdefault(dep, 'PRIVATE')
            for dep, scope in sorted(needed.items()):
                if dep not in linked:
                    problems.append(f'{target} ({d}/): includes {dep} but does not link it ({scope})')
                elif linked[dep] != scope and target.startswith('zelvitor_'):
                    problems.append(f'{target} ({d}/): links {dep} {linked[dep]}, its files need it {scope}')
            for dep in sorted(linked):
                if dep not in needed and not dep.startswith('$<'):
                    problems.append(f'{target} ({d}/): links {dep} but none of its files includes it')
    for p in problems:
        print(p)
    if problems:
        print(f'{len(problems)} difference(s) between what the code includes and what CMake links.')
        return 1
    print(f'CMake links what the code includes, in {len(targets)} targets.')
    return 0


if __name__ == '__main__':
    sys.exit(main())
