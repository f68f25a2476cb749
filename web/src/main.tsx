import { render } from 'preact';
import { boundFontWait } from './fonts';
import { Manager } from './manager/Manager';
import { Quick } from './quick/Quick';
import { viewFor } from './route';
import './style.css';

// A hanging font service must not keep the page blank.
boundFontWait();
// Decided once: a later change of the fragment never switches views.
const View = viewFor(window.location.hash) === 'quick' ? Quick : Manager;
render(<View />, document.getElementById('root')!);
