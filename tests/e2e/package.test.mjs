// The Debian package as a user's package manager sees it, built from the release build (production
// values, no automation). It is only ever read with dpkg and unpacked into throwaway folders: never
// installed into the system that runs the test.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { accessSync, constants, mkdtempSync, readFileSync, readdirSync } from 'node:fs';
import { availableParallelism, tmpdir } from 'node:os';
import { join, relative } from 'node:path';

const root = new URL('../..', import.meta.url).pathname;
const release = join(root, 'build/release');
const run = (tool, ...args) =>
  execFileSync(tool, args, { cwd: root, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });

const identifier = 'com.nalvor.software';
const iconSizes = [16, 24, 32, 48, 64, 128, 256];

let deb;
before(() => {
  run('cmake', '--preset', 'release');
  run('cmake', '--build', release, '--target', 'package', '-j', String(availableParallelism()));
  const debs = readdirSync(release).filter((name) => /^nalvor_.*\.deb$/.test(name));
  assert.deepEqual(debs, ['nalvor_6.3.0_amd64.deb']);
  deb = join(release, debs[0]);
});

function filesUnder(dir) {
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((entry) => !entry.isDirectory())
    .map((entry) => relative(dir, join(entry.parentPath, entry.name)))
    .sort();
}

// What a tree rooted at `prefix` must hold for the desktop to find, start and describe the programs.
function checkInstalledTree(prefix) {
  for (const program of ['nalvor', 'nalvor-practice']) {
    accessSync(join(prefix, 'bin', program), constants.X_OK);
  }
  const applications = join(prefix, 'share/applications');
  const entries = [`${identifier}.desktop`, `${identifier}.practice.desktop`];
  assert.deepEqual(readdirSync(applications).sort(), entries);
  for (const entry of entries) {
    const path = join(applications, entry);
    run('desktop-file-validate', path);
    const text = readFileSync(path, 'utf8');
    accessSync(join(prefix, 'bin', /^Exec=(\S+)$/m.exec(text)[1]), constants.X_OK);
    assert.match(text, new RegExp(`^Icon=${identifier.replaceAll('.', '\\.')}$`, 'm'));
  }
  const icons = join(prefix, 'share/icons/hicolor');
  const sizes = iconSizes.map((s) => `${s}x${s}/apps/${identifier}.png`);
  assert.deepEqual(filesUnder(icons), [...sizes, `scalable/apps/${identifier}.svg`].sort());
  for (const size of iconSizes) {
    const png = readFileSync(join(icons, `${size}x${size}/apps/${identifier}.png`));
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [size, size], `${size} px icon`);
  }
  const metainfo = join(prefix, `share/metainfo/${identifier}.metainfo.xml`);
  run('appstreamcli', 'validate', '--no-net', '--pedantic', metainfo);
  const launchables = [...readFileSync(metainfo, 'utf8').matchAll(/<launchable[^>]*>([^<]+)</g)];
  assert.deepEqual(launchables.map((m) => m[1]).sort(), entries);
}

test('dpkg -I names the package and the libraries the programs need', () => {
  const info = run('dpkg-deb', '--info', deb);
  const field = (name) => new RegExp(`^ ${name}: (.*)$`, 'm').exec(info)?.[1];
  assert.deepEqual(
    [field('Package'), field('Version'), field('Architecture')],
    ['nalvor', '6.3.0', 'amd64'],
  );
  const depends = field('Depends')
    .split(',')
    .map((d) => d.trim().split(' ')[0]);
  for (const library of [
    'libc6',
    'libstdc++6',
    'libgtk-3-0',
    'libwebkit2gtk-4.1-0',
    'libsecret-1-0',
    'libcurl4',
    'libssl3',
    'libbrotli1',
    'libsqlite3-0',
    'libglib2.0-0',
    'libnotify4',
    'libcanberra0',
  ]) {
    assert.ok(depends.includes(library), `${library} in ${depends.join(', ')}`);
  }
  assert.equal(field('Recommends'), 'gnome-keyring, sound-theme-freedesktop');
});

test('unpacked into a clean folder, the package places programs, entries, icons and metadata under /usr', () => {
  const tree = mkdtempSync(join(tmpdir(), 'nalvor-deb-'));
  run('dpkg-deb', '--extract', deb, tree);
  assert.deepEqual(readdirSync(tree), ['usr']);
  checkInstalledTree(join(tree, 'usr'));
  // Only the production program may be packaged: the broker's real host, no loopback test broker.
  const binary = readFileSync(join(tree, 'usr/bin/nalvor'));
  assert.ok(binary.includes('api.derivws.com'));
  assert.ok(!binary.includes('--automation'));
});

test('cmake --install into a prefix places the same tree as the package', () => {
  const prefix = mkdtempSync(join(tmpdir(), 'nalvor-prefix-'));
  run('cmake', '--install', release, '--prefix', prefix);
  checkInstalledTree(prefix);
  const unpacked = mkdtempSync(join(tmpdir(), 'nalvor-deb-'));
  run('dpkg-deb', '--extract', deb, unpacked);
  assert.deepEqual(filesUnder(prefix), filesUnder(join(unpacked, 'usr')));
});
