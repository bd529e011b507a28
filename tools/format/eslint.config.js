// Lint of the view, its browser and end-to-end tests and the JavaScript benchmarks: the rules that
// find faults (names never defined, values never used, hooks called out of order), none of taste.
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';

export default [
  { files: ['**/*.{js,mjs,jsx}'], ...js.configs.recommended },
  {
    files: ['**/*.{js,mjs,jsx}'],
    languageOptions: {
      ecmaVersion: 'latest',
      sourceType: 'module',
      parserOptions: { ecmaFeatures: { jsx: true } },
      globals: { ...globals.browser, ...globals.node },
    },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      'no-unused-vars': ['error', { argsIgnorePattern: '^_', caughtErrors: 'none' }],
    },
  },
  {
    // Functions that the browser tests hand to the page name the view's fields by their ids, as
    // the page's own globals.
    files: ['tests/web/**'],
    languageOptions: {
      globals: Object.fromEntries(
        [
          'accountType',
          'appId',
          'autoTrade',
          'maxStake',
          'stake',
          'symbol',
          'token',
          'useMartingale',
        ].map((id) => [id, 'readonly']),
      ),
    },
  },
  {
    files: ['web/src/**'],
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
    },
  },
];
