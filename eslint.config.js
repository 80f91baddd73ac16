// The linter of the JavaScript in this tree: the pages' modules (ui/), the
// scripts the program injects into pages (src/), the page tests, the tools
// in scripts/ and the fake service's pages. `scripts/check-format` runs it.
import js from '@eslint/js';
import globals from 'globals';

export default [
  {
    ignores: [
      'build/**',
      'node_modules/**',
      // A bare function expression, run as "(" + text + ")(want)": no
      // program on its own.
      'src/viewer/follow_button.js',
    ],
  },
  js.configs.recommended,
  {
    rules: {
      // An empty catch is how these scripts say "nothing to do on failure".
      'no-empty': ['error', { allowEmptyCatch: true }],
      'no-unused-vars': ['error', { caughtErrors: 'none', ignoreRestSiblings: true }],
    },
  },
  {
    files: ['ui/**/*.js'],
    languageOptions: { sourceType: 'module', globals: globals.browser },
  },
  {
    // Injected scripts and fixture pages run as classic scripts in pages.
    files: ['src/**/*.js', 'tests/fake-service/web/**/*.js'],
    languageOptions: {
      sourceType: 'script',
      globals: {
        ...globals.browser,
        // Placeholders that the program replaces before it injects the script.
        __VIMBLE_EMOTE_SCRIPT__: 'readonly',
        __VIMBLE_MAX_ANSWER__: 'readonly',
      },
    },
  },
  {
    // Node tools; the page tests' callbacks also run inside the page.
    files: ['**/*.mjs', 'eslint.config.js'],
    languageOptions: { sourceType: 'module', globals: { ...globals.node, ...globals.browser } },
  },
];
