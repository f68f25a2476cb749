import { render } from 'preact';
import { Manager } from './manager/Manager';
import { Quick } from './quick/Quick';
import { viewFor } from './route';
import './style.css';

// Decided once: a later change of the fragment never switches views.
const View = viewFor(window.location.hash) === 'quick' ? Quick : Manager;
render(<View />, document.getElementById('root')!);
